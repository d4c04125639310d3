// Threads: how many cores and files the process may use, the threads that
// search beside the one that writes, and the gates they wait in.

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <csignal>
#include <new>

#include "dos/dos.h"

namespace dos {

namespace {

struct Started {
    pthread_t thread;
    void* context;
    int index;
    void (*body)(void*, int);
};

Started started[thread_max];
int started_count = 0;

void* run_thread(void* argument) {
    const Started* s = static_cast<const Started*>(argument);
    s->body(s->context, s->index);
    return nullptr;
}

struct GateState {
    pthread_mutex_t lock;
    pthread_cond_t wake;
};
static_assert(sizeof(GateState) <= sizeof(Gate::state) && alignof(GateState) <= alignof(Gate));

GateState& state_of(Gate& gate) {
    return *reinterpret_cast<GateState*>(gate.state);
}

} // namespace

void gate_open(Gate& gate) {
    GateState& s = *new (gate.state) GateState;
    ::pthread_mutex_init(&s.lock, nullptr);
    ::pthread_cond_init(&s.wake, nullptr);
}

void gate_lock(Gate& gate) {
    ::pthread_mutex_lock(&state_of(gate).lock);
}

void gate_unlock(Gate& gate) {
    ::pthread_mutex_unlock(&state_of(gate).lock);
}

void gate_wait(Gate& gate) {
    ::pthread_cond_wait(&state_of(gate).wake, &state_of(gate).lock);
}

void gate_wake(Gate& gate) {
    ::pthread_cond_broadcast(&state_of(gate).wake);
}

int descriptors_allowed() {
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > 1 << 20)
        return 1 << 20;
    return static_cast<int>(limit.rlim_cur);
}

int cores_allowed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

bool start_thread(void (*body)(void* context, int index), void* context, int index) {
    if (started_count == thread_max)
        return false;
    // The new thread inherits the mask: every signal is blocked in it, so
    // that the handlers always run in the thread that owns the console and
    // the keyboard.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    Started& s = started[started_count];
    s.context = context;
    s.index = index;
    s.body = body;
    const bool made = ::pthread_create(&s.thread, nullptr, run_thread, &s) == 0;
    if (made)
        ++started_count;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return made;
}

void join_threads() {
    for (int i = 0; i < started_count; ++i)
        ::pthread_join(started[i].thread, nullptr);
    started_count = 0;
}

} // namespace dos
