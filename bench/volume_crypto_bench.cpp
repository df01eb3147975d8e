// Secure-disk sector encryption against OpenSSL's own AES-256-XTS, used the way a disk uses it.
//
// Encrypts and decrypts 64 MiB as 512-byte sectors in 64 KiB requests in LRW and CBC modes, and runs OpenSSL's
// AES-256-XTS over the same buffer in the same requests, one data unit per 512-byte sector with the sector number
// as its tweak (a tweak set-up and a library call per sector, as disk encryption does). In every round each
// comparison runs its two sides next to each other, and the side that goes first changes from round to round, so
// that a machine that gets busier or quieter during the run weighs on both alike; the first round only warms up.
// For each comparison it prints the median of the rounds' ratios, XTS's time over ours (higher is faster), with
// the lowest and the highest round and the median of the rounds' ratios of the processor times beside it:
//   lrw encrypt vs xts ratio: X.XX (rounds A.AA to B.BB; processor time C.CC)     goal: 1.4 or more, both ways
// and each side's median throughput with its wall and processor time per 64 MiB; then the cost of opening a
// header with a wrong password (all six trials) against the three key derivations alone, interleaved the same way.
//
// KOVRA_BENCH_ROUNDS sets the rounds (default 15; the header comparison runs half as many).
#include "bench/measure.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "driver/Crypto.h"
#include "driver/CryptoLibrary.h"
#include "driver/Volumes.h"

namespace {

constexpr size_t kTotal = 64u << 20;   // 64 MiB
constexpr size_t kRequest = 64u << 10; // 64 KiB
constexpr size_t kSector = 512;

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

// One side of a comparison: what it runs and the times of its rounds.
struct Side {
    std::string name;
    std::function<void()> work;
    std::vector<bench::Times> rounds;
};

// Ours against a reference, the two taking turns at going first from round to round.
struct Comparison {
    std::string label;
    Side* ours;
    Side* reference;
};

void PrintSide(const Side& side, bool throughput) {
    if (throughput) {
        const double wall = bench::Median(bench::Walls(side.rounds));
        std::printf("  %-34s %6.0f MiB/s  %s per 64 MiB\n", side.name.c_str(),
                    static_cast<double>(kTotal) / (1 << 20) / wall, bench::Describe(side.rounds).c_str());
    } else {
        std::printf("  %-34s %s\n", side.name.c_str(), bench::Describe(side.rounds).c_str());
    }
}

// Rounds of every comparison, one comparison after the other within a round; the first round only warms up.
void RunRounds(std::vector<Comparison>& comparisons, int rounds) {
    for (int round = 0; round <= rounds; ++round) {
        for (Comparison& c : comparisons) {
            for (size_t which : bench::TurnOrder(2, round)) {
                Side* side = which == 0 ? c.ours : c.reference;
                const bench::Times t = bench::Measure(side->work);
                if (round > 0) {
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
    const int rounds = bench::Rounds(15);
    RunRounds(sectors, rounds);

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
    const int headerRounds = std::max(1, rounds / 2);
    RunRounds(headers, headerRounds);

    std::printf("64 MiB as 512-byte sectors in 64 KiB requests, %d rounds, sides interleaved (load average %.1f):\n",
                rounds, bench::LoadAverage());
    for (const Side* side : {&lrwEncrypt, &xtsEncrypt, &lrwDecrypt, &xtsDecrypt, &cbcEncrypt, &cbcDecrypt, &xtsWhole})
        PrintSide(*side, true);
    std::printf("header open, %d rounds:\n", headerRounds);
    PrintSide(open, false);
    PrintSide(derivations, false);
    std::printf("\n");
    // The sectors' figures are XTS's time over ours (higher is faster), the header's ours over the derivations'.
    for (const Comparison& c : sectors)
        bench::PrintRatio(c.label.c_str(), c.reference->rounds, c.ours->rounds);
    bench::PrintRatio(headers[0].label.c_str(), open.rounds, derivations.rounds);
    CryptoFree(lrw);
    CryptoFree(cbc);
    return 0;
}
