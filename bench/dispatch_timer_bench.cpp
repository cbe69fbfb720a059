// How steady a real 20 ms repeating timer on a serial executor is, against a plain thread that
// sleeps until each beat: the spread of the intervals between runs, in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

#include "dispatch/SerialExecutor.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTicks = 100;

void report(benchmark::State& state, std::vector<Clock::time_point> at) {
    std::vector<double> off;
    for (std::size_t i = 1; i < at.size(); ++i) {
        const double us = std::chrono::duration<double, std::micro>(at[i] - at[i - 1]).count();
        off.push_back(std::abs(us - 20'000.0));
    }
    std::sort(off.begin(), off.end());
    state.counters["median_off_us"] = off[off.size() / 2];
    state.counters["p99_off_us"] = off[off.size() * 99 / 100];
    state.counters["max_off_us"] = off.back();
}

void BM_ExecutorEvery20ms(benchmark::State& state) {
    dispatch::SerialExecutor executor(dispatch::QueueName::fromLabel("orbenvaile.bench"));
    for (auto _ : state) {
        std::vector<Clock::time_point> at;
        std::promise<void> done;
        dispatch::Timer timer;
        executor.runSync([&] {
            timer = executor.every(20'000, [&] {
                at.push_back(Clock::now());
                if (at.size() == kTicks) {
                    timer.cancel();
                    done.set_value();
                }
            });
        });
        done.get_future().wait();
        report(state, at);
    }
}

void BM_SleepUntil20ms(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<Clock::time_point> at;
        std::thread t([&] {
            auto next = Clock::now();
            for (int i = 0; i < kTicks; ++i) {
                next += std::chrono::milliseconds(20);
                std::this_thread::sleep_until(next);
                at.push_back(Clock::now());
            }
        });
        t.join();
        report(state, at);
    }
}

BENCHMARK(BM_ExecutorEvery20ms)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SleepUntil20ms)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
