/*
 * Helpers for the copy tests: they turn scratch-relative names into drive T: paths, set and read
 * modification times, and run a job whose events are recorded. RecordingCallback runs on the job's
 * worker thread: it fixes each entered directory's destination, appends the event to the JobRun
 * under its mutex, asks the answer rule, and at KOVRA_JOB_END stores progress and result, sets
 * ended and signals changed. RunJob waits on that signal, and Numbers and Of copy the events under
 * the same mutex.
 */
#include "copylib/TestSupport.h"

#include "platform/base/strings.h"
#include "platform/fs/paths.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

namespace copylib_test {

std::u16string CopyTest::Win(const std::u16string& relative) {
    return u"T:\\" + relative;
}

// Sets both the access and the modification time to the same value; flags 0 follow a link to its
// target.
void CopyTest::SetModified(const std::string& relative, time_t seconds, long nanoseconds) const {
    struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, m_drive.Host(relative).c_str(), times, 0), 0);
}

time_t CopyTest::Modified(const std::string& relative) const {
    struct stat st {};
    stat(m_drive.Host(relative).c_str(), &st);
    return st.st_mtim.tv_sec;
}

// Copies under the lock, so the caller gets a snapshot while the worker may still append.
std::vector<DWORD> JobRun::Numbers() {
    std::lock_guard lock(mutex);
    std::vector<DWORD> numbers;
    for (const Event& e : events)
        numbers.push_back(e.event);
    return numbers;
}

std::vector<Event> JobRun::Of(DWORD event) {
    std::lock_guard lock(mutex);
    std::vector<Event> found;
    for (const Event& e : events)
        if (e.event == event)
            found.push_back(e);
    return found;
}

int CALLBACK RecordingCallback(HANDLE job, LPVOID userData, DWORD event, DWORD code, HWND, TVITEMW*, LPWSTR source,
                               LPWSTR destination, KOVRA_PROGRESS* progress) {
    auto& run = *static_cast<JobRun*>(userData);
    // Example: sourceRoot "T:\src\", source "T:\src\sub" leaves rest "sub"; with root "T:\d1" one
    // backslash is added, giving "T:\d1\sub".
    if ((event == KOVRA_CALC_ENTER_DIR || event == KOVRA_COPY_ENTER_DIR) && source && destination &&
        !run.destinationRoot.empty()) {
        std::u16string path(source);
        std::u16string rest = path.substr(std::min(path.size(), run.sourceRoot.size()));
        std::u16string joined = run.destinationRoot;
        if (!rest.empty()) {
            if (joined.back() == u'\\' && rest.front() == u'\\')
                rest.erase(0, 1);
            else if (joined.back() != u'\\' && rest.front() != u'\\')
                joined += u'\\';
            joined += rest;
        }
        // An entry in placed overrides the joined path; either is written truncated to 2048
        // characters.
        const auto placed = run.placed.find(path);
        platform::CopyTruncated(destination, 2048, placed != run.placed.end() ? placed->second : joined);
    }
    Event e{event, code, source ? std::u16string(source) : std::u16string(),
            destination ? std::u16string(destination) : std::u16string()};
    {
        std::lock_guard lock(run.mutex);
        run.events.push_back(e);
    }
    // Called outside the lock, since the rule receives run and may call Numbers or Of, which take
    // the same mutex.
    int answer = run.answer ? run.answer(run, e) : 0;
    if (event == KOVRA_JOB_END) {
        std::lock_guard lock(run.mutex);
        run.progress = *progress;
        run.result = KovraGetCompleteResult(job);
        run.ended = true;
        run.changed.notify_all();
    }
    return answer;
}

int RunJob(JobRun& run, DWORD flags, const std::u16string& source, const std::u16string& destination) {
    run.sourceRoot = source;
    run.destinationRoot = destination;
    int created = KovraCreateJob(&run.handle, u"test job", nullptr, source.c_str(), destination.c_str(), flags,
                                 RecordingCallback, &run);
    if (created != 0)
        return created;
    std::unique_lock lock(run.mutex);
    // The predicate also covers a job that ended before the wait began.
    if (!run.changed.wait_for(lock, std::chrono::seconds(60), [&] { return run.ended; })) {
        ADD_FAILURE() << "the job did not end in time";
        // The job still refers to `run`: stop the test program rather than let it outlive the record.
        std::abort();
    }
    return created;
}

} // namespace copylib_test
