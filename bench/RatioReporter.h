#pragma once
// Keeps each run's time per iteration, to print the peer/ours ratios after the table.
// Benchmarks come in pairs "<job>/ours" and "<job>/<peer>".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::string peer = "std") : peer_(std::move(peer)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times_[jobName(run)] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const {
        std::printf("\n%s / ours (above 1: ours is faster)\n", peer_.c_str());
        for (const auto& [name, ours] : times_) {
            const std::string suffix = "/ours";
            if (name.size() < suffix.size() ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            std::string job = name.substr(0, name.size() - suffix.size());
            auto peer = times_.find(job + "/" + peer_);
            if (peer != times_.end() && ours > 0)
                std::printf("  %-16s %6.2f\n", job.c_str(), peer->second / ours);
        }
    }

private:
    // The registered name without the suffixes that options add ("/iterations:3",
    // "/real_time"), so that "<job>/ours" pairs with "<job>/<peer>" whatever the options.
    static std::string jobName(const Run& run) {
        const auto& name = run.run_name;
        return name.args.empty() ? name.function_name : name.function_name + "/" + name.args;
    }

    std::string peer_;
    std::map<std::string, double> times_;
};
