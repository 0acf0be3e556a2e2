// Bodies of parallel sections and worker threads: an exception may not
// leave them (the runtime would end the whole process), so each body runs
// inside a guard that catches it and notes the failure for the code that
// joins the sections.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "core/codec/codec_status.h"

namespace tolvar {

// The code an exception caught at a stage boundary stands for: running out
// of memory (also a buffer larger than the library allows), or 1 for any
// other failure.
inline unsigned code_of_current_exception() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return codec_status::out_of_memory;
    } catch (const std::length_error&) {
        return codec_status::out_of_memory;
    } catch (...) {
        return 1;
    }
}

class SectionGuard {
public:
    // Runs `body()`; an exception it throws is caught and remembered.
    template <class Body>
    void run(Body&& body) noexcept {
        try {
            body();
        } catch (...) {
            unsigned expected = 0;
            code_.compare_exchange_strong(expected, code_of_current_exception());
        }
    }
    // Runs the bodies at the same time, each under the guard: every body
    // but the first on a thread of its own where one can be had, the rest
    // on the calling thread. A thread that cannot be created (a process or
    // address-space limit) makes the work sequential; it never ends the
    // process. Returns when every body has run.
    void run_all(std::initializer_list<std::function<void()>> bodies) noexcept {
        std::vector<std::thread> threads;
        std::vector<const std::function<void()>*> here;
        for (const std::function<void()>& body : bodies) {
            if (here.empty() || !start(threads, body)) here.push_back(&body);
        }
        for (const std::function<void()>* body : here) run(*body);
        for (std::thread& thread : threads) thread.join();
    }
    bool failed() const { return code_.load() != 0; }
    // The code of the first failure, 0 when every body ran through.
    unsigned code() const { return code_.load(); }

private:
    bool start(std::vector<std::thread>& threads, const std::function<void()>& body) noexcept {
        try {
            threads.emplace_back([this, &body] { run(body); });
            return true;
        } catch (...) {
            return false;
        }
    }
    std::atomic<unsigned> code_{0};
};

}  // namespace tolvar
