// Bodies of parallel sections and worker threads: an exception may not
// leave them (the runtime would end the whole process), so each body runs
// inside a guard that catches it and notes the failure for the code that
// joins the sections.
#pragma once

#include <atomic>
#include <exception>
#include <new>
#include <stdexcept>

#include "core/job/status_codes.h"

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
    bool failed() const { return code_.load() != 0; }
    // The code of the first failure, 0 when every body ran through.
    unsigned code() const { return code_.load(); }

private:
    std::atomic<unsigned> code_{0};
};

}  // namespace tolvar
