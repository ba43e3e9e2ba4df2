// The quick mode of the benchmark programs (--quick): every benchmark runs once, on small
// sizes and for short stretches, so that a test can see each program still run to its end.
// Its figures mean little.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <unistd.h>

namespace benchsupport {

namespace detail {
inline bool& quickFlag() {
    static bool quick = false;
    return quick;
}
}  // namespace detail

// Whether the program was started with --quick.
inline bool quick() { return detail::quickFlag(); }

// The value for the quick mode, or the one for a full run.
template <typename T>
T quickOr(T quickValue, T fullValue) {
    return quick() ? quickValue : fullValue;
}

// Takes --quick out of the arguments (Google Benchmark refuses flags it does not know) and
// gives back the arguments for Google Benchmark: in the quick mode a benchmark that chooses its
// own number of iterations runs them for a moment only, unless the arguments say otherwise.
// The pointers are the program's own; the vector ends with a null pointer, as argv does.
inline std::vector<char*> takeQuickFlag(int argc, char** argv) {
    static char quickMinTime[] = "--benchmark_min_time=0.01";
    std::vector<char*> rest;
    bool minTimeGiven = false;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--quick") == 0) {
            detail::quickFlag() = true;
            continue;
        }
        if (std::strncmp(argv[i], "--benchmark_min_time", 20) == 0) minTimeGiven = true;
        rest.push_back(argv[i]);
    }
    if (quick() && !minTimeGiven) rest.insert(rest.begin() + (rest.empty() ? 0 : 1), quickMinTime);
    rest.push_back(nullptr);
    return rest;
}

// The console's report (in colour on a terminal only), noting whether any benchmark ended in
// an error (SkipWithError).
class ErrorNotingReporter : public benchmark::ConsoleReporter {
public:
    ErrorNotingReporter() : benchmark::ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& run : reports)
            if (run.error_occurred) failed_ = true;
        benchmark::ConsoleReporter::ReportRuns(reports);
    }
    bool failed() const { return failed_; }

private:
    bool failed_ = false;
};

// A benchmark program's main: the quick flag, then every benchmark that Google Benchmark's
// arguments select. 1 for arguments it does not know; in the quick mode 1 as well when a
// benchmark ended in an error, so that its test sees it.
inline int runBenchmarks(int argc, char** argv) {
    std::vector<char*> arguments = takeQuickFlag(argc, argv);
    int count = static_cast<int>(arguments.size()) - 1;
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
    int status = 0;
    if (quick()) {
        ErrorNotingReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        status = reporter.failed() ? 1 : 0;
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return status;
}

}  // namespace benchsupport
