// Secure-disk sector encryption against OpenSSL's own AES-256-XTS, used the way a disk uses it.
//
// Encrypts and decrypts 64 MiB as 512-byte sectors in 64 KiB requests in LRW and CBC modes, and runs OpenSSL's
// AES-256-XTS over the same buffer in the same requests, one data unit per 512-byte sector with the sector number
// as its tweak (a tweak set-up and a library call per sector, as disk encryption does). The sides take turns in
// every round (ours, then XTS, for each comparison), so that a machine that gets busier or quieter during the run
// weighs on both alike; the first round only warms up. For each comparison it prints the median of the rounds'
// ratios, XTS's time over ours (higher is faster), with the lowest and the highest round and the same ratio of
// the median processor times beside it:
//   lrw encrypt vs xts ratio: X.XX (rounds A.AA to B.BB; processor time C.CC)     goal: 1.4 or more, both ways
// and each side's median throughput with its wall and processor time per 64 MiB; then the cost of opening a
// header with a wrong password (all six trials) against the three key derivations alone, interleaved the same way.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <time.h>

#include <openssl/evp.h>

#include "driver/Crypto.h"
#include "driver/CryptoLibrary.h"
#include "driver/Volumes.h"

namespace {

constexpr size_t kTotal = 64u << 20;   // 64 MiB
constexpr size_t kRequest = 64u << 10; // 64 KiB
constexpr size_t kSector = 512;
constexpr int kRounds = 15;
constexpr int kHeaderRounds = 7;

std::vector<uint8_t>& Buffer() {
    static std::vector<uint8_t> buffer = [] {
        std::vector<uint8_t> b(kTotal);
        std::mt19937_64 rng(64);
        for (auto& x : b) {
            x = static_cast<uint8_t>(rng());
        }
        return b;
    }();
    return buffer;
}

const uint8_t* Keys() {
    static uint8_t keys[64] = {};
    static bool made = [] {
        std::mt19937_64 rng(256);
        for (auto& x : keys) {
            x = static_cast<uint8_t>(rng());
        }
        return true;
    }();
    (void)made;
    return keys;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "volume_crypto_bench: %s\n", what);
    std::exit(1);
}

CRYPTO_INFO* Context(uint32_t mode) {
    CRYPTO_INFO* ci = CryptoAlloc();
    if (ci == nullptr || CryptoInitKeys(ci, EA_AES, Keys()) != VOLUME_OK) {
        Fail("cannot set up a crypto context");
    }
    CryptoLoadSecondaryKey(ci, Keys() + 32);
    if (!CryptoBuildLrwTable(ci)) {
        Fail("cannot build the LRW table");
    }
    ci->Mode = mode;
    return ci;
}

// Our sector routines over the whole buffer, request by request.
void Sectors(CRYPTO_INFO* ci, bool encrypt) {
    uint8_t* data = Buffer().data();
    for (size_t offset = 0; offset < kTotal; offset += kRequest) {
        const uint64_t sector = 1 + offset / kSector;
        if (!(encrypt ? EncryptSectors(data + offset, sector, kRequest, ci)
                      : DecryptSectors(data + offset, sector, kRequest, ci))) {
            Fail("sector routine failed");
        }
    }
}

// XTS over the whole buffer with one data unit of `unitBytes`: 512 (per sector, the comparison) or a whole
// request (for information: XTS without its per-sector set-up).
struct Xts {
    EVP_CIPHER* cipher = nullptr;
    EVP_CIPHER_CTX* encrypt = nullptr;
    EVP_CIPHER_CTX* decrypt = nullptr;

    Xts() {
        cipher = EVP_CIPHER_fetch(CryptoLibraryContext(), "AES-256-XTS", nullptr);
        encrypt = EVP_CIPHER_CTX_new();
        decrypt = EVP_CIPHER_CTX_new();
        if (cipher == nullptr || encrypt == nullptr || decrypt == nullptr ||
            EVP_CipherInit_ex2(encrypt, cipher, Keys(), nullptr, 1, nullptr) != 1 ||
            EVP_CipherInit_ex2(decrypt, cipher, Keys(), nullptr, 0, nullptr) != 1) {
            Fail("AES-256-XTS unavailable");
        }
    }
    ~Xts() {
        EVP_CIPHER_CTX_free(encrypt);
        EVP_CIPHER_CTX_free(decrypt);
        EVP_CIPHER_free(cipher);
    }
    Xts(const Xts&) = delete;
    Xts& operator=(const Xts&) = delete;

    void Run(bool forward, size_t unitBytes) {
        EVP_CIPHER_CTX* c = forward ? encrypt : decrypt;
        uint8_t* data = Buffer().data();
        for (size_t offset = 0; offset < kTotal; offset += unitBytes) {
            uint8_t tweak[16] = {};
            const uint64_t sector = 1 + offset / kSector;
            std::memcpy(tweak, &sector, sizeof(sector)); // little-endian data-unit number
            int out = 0;
            if (EVP_CipherInit_ex2(c, nullptr, nullptr, tweak, forward ? 1 : 0, nullptr) != 1 ||
                EVP_CipherUpdate(c, data + offset, &out, data + offset, static_cast<int>(unitBytes)) != 1) {
                Fail("AES-256-XTS failed");
            }
        }
    }
};

struct Times {
    double wall = 0; // seconds
    double cpu = 0;  // seconds of this thread's processor time
};

double ThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

Times Measure(const std::function<void()>& work) {
    const double cpu = ThreadCpu();
    const auto start = std::chrono::steady_clock::now();
    work();
    Times t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu = ThreadCpu() - cpu;
    return t;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One side of a comparison: what it runs and the times of its rounds.
struct Side {
    std::string name;
    std::function<void()> work;
    std::vector<Times> rounds;
};

// Ours against a reference, taking turns within each round.
struct Comparison {
    std::string label;
    Side* ours;
    Side* reference;
};

void PrintSide(const Side& side, bool throughput) {
    std::vector<double> wall;
    std::vector<double> cpu;
    for (const Times& t : side.rounds) {
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
    const double w = Median(wall);
    if (throughput) {
        std::printf("  %-34s %8.0f MiB/s   wall %7.2f ms   cpu %7.2f ms per 64 MiB\n", side.name.c_str(),
                    static_cast<double>(kTotal) / (1 << 20) / w, w * 1e3, Median(cpu) * 1e3);
    } else {
        std::printf("  %-34s wall %7.2f ms   cpu %7.2f ms\n", side.name.c_str(), w * 1e3, Median(cpu) * 1e3);
    }
}

// The median of the rounds' ratios (the reference's time over ours, or ours over the reference's when
// `oursOverReference`), with the lowest and the highest.
void PrintRatio(const Comparison& c, bool oursOverReference) {
    std::vector<double> ratios;
    for (size_t i = 0; i < c.ours->rounds.size() && i < c.reference->rounds.size(); ++i) {
        const double ours = c.ours->rounds[i].wall;
        const double theirs = c.reference->rounds[i].wall;
        ratios.push_back(oursOverReference ? ours / theirs : theirs / ours);
    }
    std::vector<double> oursCpu;
    std::vector<double> theirsCpu;
    for (const Times& t : c.ours->rounds)
        oursCpu.push_back(t.cpu);
    for (const Times& t : c.reference->rounds)
        theirsCpu.push_back(t.cpu);
    const double cpu = oursOverReference ? Median(oursCpu) / Median(theirsCpu) : Median(theirsCpu) / Median(oursCpu);
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("%s ratio: %.2f (rounds %.2f to %.2f; processor time %.2f)\n", c.label.c_str(), Median(ratios), *low,
                *high, cpu);
}

void RunRounds(std::vector<Comparison>& comparisons, int rounds) {
    for (int round = 0; round <= rounds; ++round) {
        for (Comparison& c : comparisons) {
            for (Side* side : {c.ours, c.reference}) {
                const Times t = Measure(side->work);
                if (round > 0) { // the first round warms up
                    side->rounds.push_back(t);
                }
            }
        }
    }
}

VOLUME_PASSWORD MakePassword(const char* text) {
    VOLUME_PASSWORD p{};
    p.Length = static_cast<uint32_t>(std::strlen(text));
    std::memcpy(p.Text, text, p.Length);
    return p;
}

} // namespace

int main() {
    if (!CryptoLibraryInit()) {
        Fail("the cryptography library did not start");
    }
    Buffer();
    CRYPTO_INFO* lrw = Context(MODE_LRW);
    CRYPTO_INFO* cbc = Context(MODE_CBC);
    Xts xts;

    // Each comparison has sides of its own: a ratio compares only times measured next to each other.
    Side lrwEncrypt{"lrw encrypt", [&] { Sectors(lrw, true); }, {}};
    Side lrwDecrypt{"lrw decrypt", [&] { Sectors(lrw, false); }, {}};
    Side cbcEncrypt{"cbc encrypt", [&] { Sectors(cbc, true); }, {}};
    Side cbcDecrypt{"cbc decrypt", [&] { Sectors(cbc, false); }, {}};
    Side xtsEncrypt{"xts encrypt, a unit per sector", [&] { xts.Run(true, kSector); }, {}};
    Side xtsDecrypt{"xts decrypt, a unit per sector", [&] { xts.Run(false, kSector); }, {}};
    Side xtsEncrypt2{"xts encrypt, a unit per sector", [&] { xts.Run(true, kSector); }, {}};
    Side xtsDecrypt2{"xts decrypt, a unit per sector", [&] { xts.Run(false, kSector); }, {}};
    Side lrwEncrypt2{"lrw encrypt", [&] { Sectors(lrw, true); }, {}};
    Side xtsWhole{"xts encrypt, a unit per request", [&] { xts.Run(true, kRequest); }, {}};
    std::vector<Comparison> sectors = {
        {"lrw encrypt vs xts", &lrwEncrypt, &xtsEncrypt},
        {"lrw decrypt vs xts", &lrwDecrypt, &xtsDecrypt},
        {"cbc encrypt vs xts", &cbcEncrypt, &xtsEncrypt2},
        {"cbc decrypt vs xts", &cbcDecrypt, &xtsDecrypt2},
        {"(for information) lrw encrypt vs xts with one 64 KiB data unit per request", &lrwEncrypt2, &xtsWhole},
    };
    RunRounds(sectors, kRounds);

    const VOLUME_PASSWORD right = MakePassword("the right password");
    const VOLUME_PASSWORD wrong = MakePassword("a wrong password");
    ZENTRA_VOLUME_HEADER header{};
    CRYPTO_INFO* opened = nullptr;
    if (VolumeWriteHeader(&header, EA_AES, MODE_LRW, &right, PRF_SHA1, nullptr, &opened, true) != VOLUME_OK) {
        Fail("cannot write a header");
    }
    CryptoFree(opened);
    Side open{"wrong-password header open",
              [&] {
                  ZENTRA_VOLUME_HEADER copy = header;
                  CRYPTO_INFO* ci = nullptr;
                  if (VolumeReadHeader(&copy, &wrong, &ci) != VOLUME_ERR_WRONG_PASSWORD) {
                      Fail("a wrong password opened the header");
                  }
              },
              {}};
    Side derivations{
        "three key derivations",
        [&] {
            uint8_t out[64];
            for (uint32_t prf = PRF_FIRST; prf <= PRF_LAST; ++prf) {
                if (!CryptoDeriveKey(prf, wrong.Text, wrong.Length, header.Salt, 64, PrfIterations(prf), out, 64)) {
                    Fail("a derivation failed");
                }
            }
        },
        {}};
    std::vector<Comparison> headers = {{"wrong-password header open vs three derivations time", &open, &derivations}};
    RunRounds(headers, kHeaderRounds);

    std::printf("64 MiB as 512-byte sectors in 64 KiB requests, median of %d rounds, sides interleaved:\n", kRounds);
    for (const Side* side : {&lrwEncrypt, &xtsEncrypt, &lrwDecrypt, &xtsDecrypt, &cbcEncrypt, &cbcDecrypt, &xtsWhole})
        PrintSide(*side, true);
    std::printf("header open, median of %d rounds:\n", kHeaderRounds);
    PrintSide(open, false);
    PrintSide(derivations, false);
    std::printf("\n");
    for (const Comparison& c : sectors)
        PrintRatio(c, false);
    PrintRatio(headers[0], true);
    CryptoFree(lrw);
    CryptoFree(cbc);
    return 0;
}
