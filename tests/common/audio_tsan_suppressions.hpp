#pragma once
// Included once by each audio test program that talks to a sound server through libpulse.
//
// libpulse runs threads of its own and hands memory between them through its own lock-free
// lists, shared-memory rings and futex-based primitives, which ThreadSanitizer cannot see
// (the library is not instrumented). So the memory accesses that the library itself makes
// through intercepted calls (memcpy, recvmsg, malloc) are not checked; its locks still
// count, and every access of our own code, our callbacks on libpulse's thread included, is
// checked as usual.
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}

// What remains of the library's inside: a mutex in memory that its allocator recycled from
// another of its threads. Matched by the library function at the report's top.
extern "C" const char* __tsan_default_suppressions() {
    return "race:pa_mutex_lock\n";
}
