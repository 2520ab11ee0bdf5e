// SPDX-License-Identifier: MIT
// The monitor's pthread calls, taken over at link time (ld --wrap): every
// reference to pthread_mutex_lock in the objects of this program comes here,
// and __real_pthread_mutex_lock is the C library's. Outside a worker of a
// running schedule each passes straight through.
//
// The scheduler keeps the lock's owner and the waiters itself, so a granted
// real lock or unlock never blocks; a waiter never calls the real wait, since
// no real thread would ever wake it: it gives up the real mutex, parks in the
// scheduler, and takes the real mutex again when the scheduler has given it
// back.
//
// Every other call that could block or spin is taken over too, and a worker
// that makes one ends its schedule with the call named: no schedule could
// reach past it, and the real call would hang. Outside a worker, and in the
// hand-off to the scheduler, each passes straight through.

#include "explore/engine/monitor_process.h"
#include "explore/engine/refused_calls.h"
#include "explore/engine/schedule_calls.h"
#include "explore/engine/worker_identity.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <threads.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace engine = pellmar::explore::engine;

namespace {

void refuse_in_worker(const char *call)
{
    if (engine::in_controlled_thread() && !engine::in_hand_off()) {
        engine::refuse_uncontrolled_call(call);
    }
}

// A new process or program of the monitor's: in a worker its schedule ends
// with the call named; elsewhere (its constructors), in the sandbox, the
// call fails as the sandbox's filter would fail it, named the same way.
// True when it was refused, with errno set.
bool refuse_new_process(const char *call, long number)
{
    refuse_in_worker(call);
    if (!engine::sandboxed()) {
        return false;
    }
    engine::note_refused_call(number);
    errno = EPERM;
    return true;
}

// A mutex's type as pthread_mutexattr_settype gave it (the C library
// keeps it in the mutex; PTHREAD_MUTEX_NORMAL is also the default's).
int kind_of(const pthread_mutex_t *mutex)
{
    constexpr int type_bits = 3;  // normal (and default), recursive, error-checking, adaptive
    const int kind = mutex->__data.__kind & type_bits;
    return kind == PTHREAD_MUTEX_RECURSIVE || kind == PTHREAD_MUTEX_ERRORCHECK ? kind : PTHREAD_MUTEX_NORMAL;
}

// C11's mutexes and condition variables are the C library's pthread ones
// (an mtx_t is a pthread_mutex_t, a cnd_t a pthread_cond_t).
int thrd_result(int pthread_result)
{
    return pthread_result == 0 ? thrd_success : pthread_result == EBUSY ? thrd_busy : thrd_error;
}

pthread_mutex_t *as_pthread(mtx_t *mutex)
{
    return reinterpret_cast<pthread_mutex_t *>(mutex);  // NOLINT: the C library's own view of it
}

pthread_cond_t *as_pthread(cnd_t *cond)
{
    return reinterpret_cast<pthread_cond_t *>(cond);  // NOLINT: as above
}

}  // namespace

extern "C" {

int __real_pthread_mutex_lock(pthread_mutex_t *mutex);
int __real_pthread_mutex_unlock(pthread_mutex_t *mutex);
int __real_pthread_cond_wait(pthread_cond_t *cond, pthread_mutex_t *mutex);
int __real_pthread_cond_signal(pthread_cond_t *cond);
int __real_pthread_cond_broadcast(pthread_cond_t *cond);

// A granted lock or unlock on the real mutex, which cannot block. A
// recursive or an error-checking mutex keeps its owner's thread id, which
// a process forked in the search does not share, so the scheduler's own
// account of its owner is all it has.
int real_lock(pthread_mutex_t *mutex)
{
    return kind_of(mutex) == PTHREAD_MUTEX_NORMAL ? __real_pthread_mutex_lock(mutex) : 0;
}

int real_unlock(pthread_mutex_t *mutex)
{
    return kind_of(mutex) == PTHREAD_MUTEX_NORMAL ? __real_pthread_mutex_unlock(mutex) : 0;
}

int __wrap_pthread_mutex_lock(pthread_mutex_t *mutex)
{
    if (!engine::in_controlled_thread()) {
        return __real_pthread_mutex_lock(mutex);
    }
    if (engine::caller_holds(mutex) && kind_of(mutex) == PTHREAD_MUTEX_ERRORCHECK) {
        return EDEADLK;
    }
    if (engine::caller_holds(mutex) && kind_of(mutex) == PTHREAD_MUTEX_RECURSIVE) {
        engine::note_relock(mutex);
        return 0;
    }
    engine::note_user_frame(__builtin_frame_address(0));
    engine::request_lock(mutex);
    return real_lock(mutex);
}

int __wrap_pthread_mutex_unlock(pthread_mutex_t *mutex)
{
    if (!engine::in_controlled_thread()) {
        return __real_pthread_mutex_unlock(mutex);
    }
    if (kind_of(mutex) != PTHREAD_MUTEX_NORMAL && !engine::caller_holds(mutex)) {
        return EPERM;  // an error-checking or a recursive mutex checks its owner
    }
    if (kind_of(mutex) == PTHREAD_MUTEX_RECURSIVE && engine::note_inner_unlock(mutex)) {
        return 0;
    }
    engine::note_user_frame(__builtin_frame_address(0));
    engine::request_unlock(mutex);
    return real_unlock(mutex);
}

int __real_pthread_mutex_trylock(pthread_mutex_t *mutex);

// A try of a mutex its caller holds answers at once, as the lock does; any
// other is a step, whose answer is whether another thread held it then.
// It never fails while the mutex is free.
int __wrap_pthread_mutex_trylock(pthread_mutex_t *mutex)
{
    if (!engine::in_controlled_thread() || engine::in_hand_off()) {
        return __real_pthread_mutex_trylock(mutex);
    }
    if (engine::caller_holds(mutex)) {
        if (kind_of(mutex) != PTHREAD_MUTEX_RECURSIVE) {
            return EBUSY;
        }
        engine::note_relock(mutex);
        return 0;
    }
    engine::note_user_frame(__builtin_frame_address(0));
    return engine::request_trylock(mutex) ? real_lock(mutex) : EBUSY;
}

int __wrap_pthread_cond_wait(pthread_cond_t *cond, pthread_mutex_t *mutex)
{
    if (!engine::in_controlled_thread()) {
        return __real_pthread_cond_wait(cond, mutex);
    }
    engine::note_user_frame(__builtin_frame_address(0));
    engine::request_wait(cond, mutex);
    real_unlock(mutex);
    engine::park_until_woken_and_relocked();
    return real_lock(mutex);
}

int __wrap_pthread_cond_signal(pthread_cond_t *cond)
{
    if (!engine::in_controlled_thread()) {
        return __real_pthread_cond_signal(cond);
    }
    engine::note_user_frame(__builtin_frame_address(0));
    engine::request_signal(cond);
    return 0;
}

int __wrap_pthread_cond_broadcast(pthread_cond_t *cond)
{
    if (!engine::in_controlled_thread()) {
        return __real_pthread_cond_broadcast(cond);
    }
    engine::note_user_frame(__builtin_frame_address(0));
    engine::request_broadcast(cond);
    return 0;
}

// ---- C11's mutexes and condition variables --------------------------------
// The C library makes each of these the pthread call on the same object,
// inside itself, where --wrap does not reach: they are sent to the wrappers
// above.

int __wrap_mtx_lock(mtx_t *mutex)
{
    return thrd_result(__wrap_pthread_mutex_lock(as_pthread(mutex)));
}

int __wrap_mtx_trylock(mtx_t *mutex)
{
    return thrd_result(__wrap_pthread_mutex_trylock(as_pthread(mutex)));
}

int __wrap_mtx_unlock(mtx_t *mutex)
{
    return thrd_result(__wrap_pthread_mutex_unlock(as_pthread(mutex)));
}

int __wrap_cnd_wait(cnd_t *cond, mtx_t *mutex)
{
    return thrd_result(__wrap_pthread_cond_wait(as_pthread(cond), as_pthread(mutex)));
}

int __wrap_cnd_signal(cnd_t *cond)
{
    return thrd_result(__wrap_pthread_cond_signal(as_pthread(cond)));
}

int __wrap_cnd_broadcast(cnd_t *cond)
{
    return thrd_result(__wrap_pthread_cond_broadcast(as_pthread(cond)));
}

// ---- each worker a thread of its own (worker_identity.h) ------------------
// NOLINTBEGIN(bugprone-reserved-identifier): ld --wrap's names

pthread_t __real_pthread_self();
pid_t __real_gettid();
void *__real_pthread_getspecific(pthread_key_t key);
int __real_pthread_setspecific(pthread_key_t key, const void *value);

pthread_t __wrap_pthread_self()
{
    pthread_t own{};
    return engine::own_thread(own) ? own : __real_pthread_self();
}

pid_t __wrap_gettid()
{
    pid_t own = 0;
    return engine::own_tid(own) ? own : __real_gettid();
}

void *__wrap_pthread_getspecific(pthread_key_t key)
{
    void *own = nullptr;
    return engine::own_specific(key, own) ? own : __real_pthread_getspecific(key);
}

int __wrap_pthread_setspecific(pthread_key_t key, const void *value)
{
    return engine::set_own_specific(key, value) ? 0 : __real_pthread_setspecific(key, value);
}

// NOLINTEND(bugprone-reserved-identifier)

// ---- refused in a worker --------------------------------------------------
// NOLINTBEGIN(bugprone-reserved-identifier): ld --wrap's names

int __real_pthread_mutex_timedlock(pthread_mutex_t *mutex, const timespec *until);
int __real_pthread_mutex_clocklock(pthread_mutex_t *mutex, clockid_t clock, const timespec *until);
int __real_pthread_cond_timedwait(pthread_cond_t *cond, pthread_mutex_t *mutex, const timespec *until);
int __real_pthread_cond_clockwait(pthread_cond_t *cond, pthread_mutex_t *mutex, clockid_t clock,
                                  const timespec *until);
int __real_pthread_spin_lock(pthread_spinlock_t *lock);
int __real_pthread_spin_trylock(pthread_spinlock_t *lock);
int __real_pthread_rwlock_rdlock(pthread_rwlock_t *lock);
int __real_pthread_rwlock_wrlock(pthread_rwlock_t *lock);
int __real_pthread_barrier_wait(pthread_barrier_t *barrier);
int __real_sem_wait(sem_t *semaphore);
int __real_sem_trywait(sem_t *semaphore);
int __real_sem_timedwait(sem_t *semaphore, const timespec *until);
int __real_sem_clockwait(sem_t *semaphore, clockid_t clock, const timespec *until);
unsigned __real_sleep(unsigned seconds);
int __real_usleep(useconds_t microseconds);
int __real_nanosleep(const timespec *duration, timespec *left);
int __real_clock_nanosleep(clockid_t clock, int flags, const timespec *duration, timespec *left);
int __real_sched_yield();
long __real_syscall(long number, ...);
// std::condition_variable's members, compiled into the C++ library, which
// the --wrap of the calls above does not reach.
void __real__ZNSt18condition_variable4waitERSt11unique_lockISt5mutexE(void *self, void *lock);
void __real__ZNSt18condition_variable10notify_oneEv(void *self);
void __real__ZNSt18condition_variable10notify_allEv(void *self);

int __wrap_pthread_mutex_timedlock(pthread_mutex_t *mutex, const timespec *until)
{
    refuse_in_worker("pthread_mutex_timedlock");
    return __real_pthread_mutex_timedlock(mutex, until);
}

int __wrap_pthread_mutex_clocklock(pthread_mutex_t *mutex, clockid_t clock, const timespec *until)
{
    refuse_in_worker("pthread_mutex_clocklock");
    return __real_pthread_mutex_clocklock(mutex, clock, until);
}

int __wrap_pthread_cond_timedwait(pthread_cond_t *cond, pthread_mutex_t *mutex, const timespec *until)
{
    refuse_in_worker("pthread_cond_timedwait");
    return __real_pthread_cond_timedwait(cond, mutex, until);
}

int __wrap_pthread_cond_clockwait(pthread_cond_t *cond, pthread_mutex_t *mutex, clockid_t clock,
                                  const timespec *until)
{
    refuse_in_worker("pthread_cond_clockwait (a timed wait of std::condition_variable)");
    return __real_pthread_cond_clockwait(cond, mutex, clock, until);
}

int __wrap_pthread_spin_lock(pthread_spinlock_t *lock)
{
    refuse_in_worker("pthread_spin_lock");
    return __real_pthread_spin_lock(lock);
}

int __wrap_pthread_spin_trylock(pthread_spinlock_t *lock)
{
    refuse_in_worker("pthread_spin_trylock");
    return __real_pthread_spin_trylock(lock);
}

int __wrap_pthread_rwlock_rdlock(pthread_rwlock_t *lock)
{
    refuse_in_worker("pthread_rwlock_rdlock");
    return __real_pthread_rwlock_rdlock(lock);
}

int __wrap_pthread_rwlock_wrlock(pthread_rwlock_t *lock)
{
    refuse_in_worker("pthread_rwlock_wrlock");
    return __real_pthread_rwlock_wrlock(lock);
}

int __wrap_pthread_barrier_wait(pthread_barrier_t *barrier)
{
    refuse_in_worker("pthread_barrier_wait");
    return __real_pthread_barrier_wait(barrier);
}

int __wrap_sem_wait(sem_t *semaphore)
{
    refuse_in_worker("sem_wait");
    return __real_sem_wait(semaphore);
}

int __wrap_sem_trywait(sem_t *semaphore)
{
    refuse_in_worker("sem_trywait");
    return __real_sem_trywait(semaphore);
}

int __wrap_sem_timedwait(sem_t *semaphore, const timespec *until)
{
    refuse_in_worker("sem_timedwait");
    return __real_sem_timedwait(semaphore, until);
}

int __wrap_sem_clockwait(sem_t *semaphore, clockid_t clock, const timespec *until)
{
    refuse_in_worker("sem_clockwait");
    return __real_sem_clockwait(semaphore, clock, until);
}

unsigned __wrap_sleep(unsigned seconds)
{
    refuse_in_worker("sleep");
    return __real_sleep(seconds);
}

int __wrap_usleep(useconds_t microseconds)
{
    refuse_in_worker("usleep");
    return __real_usleep(microseconds);
}

int __wrap_nanosleep(const timespec *duration, timespec *left)
{
    refuse_in_worker("nanosleep (std::this_thread::sleep_for)");
    return __real_nanosleep(duration, left);
}

int __wrap_clock_nanosleep(clockid_t clock, int flags, const timespec *duration, timespec *left)
{
    refuse_in_worker("clock_nanosleep");
    return __real_clock_nanosleep(clock, flags, duration, left);
}

int __wrap_sched_yield()
{
    refuse_in_worker("sched_yield (std::this_thread::yield)");
    return __real_sched_yield();
}

int __real_mtx_timedlock(mtx_t *mutex, const timespec *until);
int __real_cnd_timedwait(cnd_t *cond, mtx_t *mutex, const timespec *until);

int __wrap_mtx_timedlock(mtx_t *mutex, const timespec *until)
{
    refuse_in_worker("mtx_timedlock");
    return __real_mtx_timedlock(mutex, until);
}

int __wrap_cnd_timedwait(cnd_t *cond, mtx_t *mutex, const timespec *until)
{
    refuse_in_worker("cnd_timedwait");
    return __real_cnd_timedwait(cond, mutex, until);
}

// The futex under std::atomic::wait, std::counting_semaphore and std::latch.
// Outside a worker the call goes on with six arguments, as many as any
// system call takes; the ones the caller did not pass are not used.
long __wrap_syscall(long number, ...)
{
    refuse_in_worker("syscall (std::atomic::wait, std::counting_semaphore or std::latch)");
    va_list arguments;
    va_start(arguments, number);
    long passed[6];
    for (long &argument : passed) {
        argument = va_arg(arguments, long);
    }
    va_end(arguments);
    return __real_syscall(number, passed[0], passed[1], passed[2], passed[3], passed[4], passed[5]);
}

// std::condition_variable's members, as its pthread calls are: the object
// stands for its condition variable, and a wait gives up the unique_lock's
// mutex.
void __wrap__ZNSt18condition_variable4waitERSt11unique_lockISt5mutexE(void *self, void *lock)
{
    if (!engine::in_controlled_thread()) {
        __real__ZNSt18condition_variable4waitERSt11unique_lockISt5mutexE(self, lock);
        return;
    }
    engine::note_user_frame(__builtin_frame_address(0));
    auto &held = *static_cast<std::unique_lock<std::mutex> *>(lock);
    pthread_mutex_t *mutex = held.mutex() == nullptr ? nullptr : held.mutex()->native_handle();
    auto *cond = static_cast<pthread_cond_t *>(self);  // only its address is used
    engine::request_wait(cond, mutex);
    __real_pthread_mutex_unlock(mutex);
    engine::park_until_woken_and_relocked();
    __real_pthread_mutex_lock(mutex);
}

void __wrap__ZNSt18condition_variable10notify_oneEv(void *self)
{
    if (!engine::in_controlled_thread()) {
        __real__ZNSt18condition_variable10notify_oneEv(self);
        return;
    }
    engine::note_user_frame(__builtin_frame_address(0));
    engine::request_signal(static_cast<pthread_cond_t *>(self));
}

void __wrap__ZNSt18condition_variable10notify_allEv(void *self)
{
    if (!engine::in_controlled_thread()) {
        __real__ZNSt18condition_variable10notify_allEv(self);
        return;
    }
    engine::note_user_frame(__builtin_frame_address(0));
    engine::request_broadcast(static_cast<pthread_cond_t *>(self));
}

// A new process or program would run on where no schedule reaches it.
pid_t __real_fork();
pid_t __real_vfork();
int __real_system(const char *command);
FILE *__real_popen(const char *command, const char *mode);
int __real_posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                       const posix_spawnattr_t *attributes, char *const arguments[], char *const environment[]);
int __real_posix_spawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions,
                        const posix_spawnattr_t *attributes, char *const arguments[], char *const environment[]);
int __real_kill(pid_t pid, int signal_number);

pid_t __wrap_fork()
{
    return refuse_new_process("fork", SYS_fork) ? -1 : __real_fork();
}

pid_t __wrap_vfork()
{
    // vfork's child may not return from the wrapper's frame: a fork instead.
    return refuse_new_process("vfork", SYS_vfork) ? -1 : __real_fork();
}

int __wrap_system(const char *command)
{
    return refuse_new_process("system", SYS_execve) ? -1 : __real_system(command);
}

FILE *__wrap_popen(const char *command, const char *mode)
{
    return refuse_new_process("popen", SYS_execve) ? nullptr : __real_popen(command, mode);
}

int __wrap_posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                       const posix_spawnattr_t *attributes, char *const arguments[], char *const environment[])
{
    return refuse_new_process("posix_spawn", SYS_execve)
               ? EPERM
               : __real_posix_spawn(pid, path, actions, attributes, arguments, environment);
}

int __wrap_posix_spawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions,
                        const posix_spawnattr_t *attributes, char *const arguments[], char *const environment[])
{
    return refuse_new_process("posix_spawnp", SYS_execve)
               ? EPERM
               : __real_posix_spawnp(pid, file, actions, attributes, arguments, environment);
}

// A signal to another process (the explorer's own among them) would end or
// stop what no schedule sees; a signal from a constructor is the sandbox's
// to refuse.
int __wrap_kill(pid_t pid, int signal_number)
{
    refuse_in_worker("kill");
    // Outside a schedule (the monitor's constructors) only its own process:
    // the others are the explorer's, which keep its verdict and its bounds.
    if (engine::runs_monitor() && pid != getpid() && refuse_new_process("kill", SYS_kill)) {
        return -1;
    }
    return __real_kill(pid, signal_number);
}

// A file outside the sandbox's: Landlock refuses it with EACCES, as a
// missing permission would; the monitor's own opens are watched, so that
// the refusal is named.
int __real_open(const char *path, int flags, ...);
int __real_openat(int directory, const char *path, int flags, ...);
int __real_creat(const char *path, mode_t mode);
FILE *__real_fopen(const char *path, const char *mode);

}  // extern "C"

namespace {

mode_t mode_argument(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

int watched_open(int fd, int directory, const char *path, int flags)
{
    if (fd < 0) {
        engine::note_if_open_refused(directory, path, (flags & O_ACCMODE) != O_RDONLY,
                                     (flags & O_CREAT) != 0);
    }
    return fd;
}

FILE *watched_fopen(FILE *file, const char *path, const char *mode)
{
    if (file == nullptr) {
        const bool creates = mode[0] == 'w' || mode[0] == 'a';
        engine::note_if_open_refused(AT_FDCWD, path, creates || std::strchr(mode, '+') != nullptr, creates);
    }
    return file;
}

}  // namespace

extern "C" {

int __wrap_open(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return watched_open(__real_open(path, flags, mode), AT_FDCWD, path, flags);
}

int __wrap_openat(int directory, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return watched_open(__real_openat(directory, path, flags, mode), directory, path, flags);
}

int __wrap_creat(const char *path, mode_t mode)
{
    return watched_open(__real_creat(path, mode), AT_FDCWD, path, O_WRONLY | O_CREAT);
}

FILE *__wrap_fopen(const char *path, const char *mode)
{
    return watched_fopen(__real_fopen(path, mode), path, mode);
}

// NOLINTEND(bugprone-reserved-identifier)

}  // extern "C"

pid_t pellmar::explore::engine::own_fork()
{
    return __real_fork();
}
