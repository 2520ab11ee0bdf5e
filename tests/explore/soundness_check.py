#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""pellmar-explore's verdict on small monitors written to try one rule of
its engine each: a correct monitor that no rule may fail, a wrong one that
a rule must catch. Each case is ring_monitor.c, the correct monitor in C,
with lines of its own in place of some of it.

usage: soundness_check.py PELLMAR_EXPLORE SOURCE_DIR
"""
import re
import sys
import unittest

import explore_check
from explore_check import Case

LOCKED_CLAIM = ("    pthread_mutex_lock(&claims);\n    const bool claimed = *counter < limit;\n    if (claimed) {\n"
                "        *counter += 1;\n    }\n    pthread_mutex_unlock(&claims);\n    return claimed;")
GET_WAIT = "    pthread_mutex_lock(&lock);\n    while (ring.held <= 0) {\n        pthread_cond_wait(&items, &lock);\n    }"
GET_START = "void simulate_get_with_synch(int32_t consumer_id)\n{\n"
PUT_START = "void simulate_put_with_synch(int32_t producer_id)\n{\n"
PUT_END = "    pthread_cond_signal(&items);\n    pthread_mutex_unlock(&lock);\n"
GLOBALS = "static pthread_mutex_t lock;\n"
# What the cases' lines call, declared before anything else is included.
HEADERS = ("#define _GNU_SOURCE\n#include <errno.h>\n#include <stdlib.h>\n#include <string.h>\n#include <unistd.h>\n"
           "#include \"pellmar.h\"\n")

# The monitor's pthread calls as C11's.
C11_CALLS = ("#include <threads.h>\n#define pthread_mutex_t mtx_t\n#define pthread_cond_t cnd_t\n"
             "#define pthread_mutex_init(mutex, attributes) mtx_init(mutex, mtx_plain)\n"
             "#define pthread_mutex_destroy mtx_destroy\n#define pthread_mutex_lock mtx_lock\n"
             "#define pthread_mutex_unlock mtx_unlock\n#define pthread_cond_init(cond, attributes) cnd_init(cond)\n"
             "#define pthread_cond_destroy cnd_destroy\n#define pthread_cond_wait cnd_wait\n"
             "#define pthread_cond_signal cnd_signal\n")
# The monitor's condition variables as std::condition_variable_any, which
# waits with any lock: here one over the monitor's pthread mutex.
CONDITION_VARIABLE_ANY = (
    "#include <condition_variable>\nstruct Held {\n    pthread_mutex_t *mutex;\n"
    "    void lock() { pthread_mutex_lock(mutex); }\n    void unlock() { pthread_mutex_unlock(mutex); }\n};\n"
    "#define pthread_cond_t std::condition_variable_any\n#define pthread_cond_init(cond, attributes) ((void)0)\n"
    "#define pthread_cond_destroy(cond) ((void)0)\n"
    "#define pthread_cond_wait(cond, held_mutex) do { Held held{held_mutex}; (cond)->wait(held); } while (0)\n"
    "#define pthread_cond_signal(cond) (cond)->notify_one()\n")
RANGE = ["--producers", "2", "--consumers", "1", "--capacity", "1", "--items", "2"]
ONE_OF_EACH = ["--producers", "1", "--consumers", "1", "--capacity", "1", "--items", "1"]
TWO_ITEMS = ["--producers", "1", "--consumers", "1", "--capacity", "1", "--items", "2"]
PROVED = r"\n" + explore_check.PROVED + "$"
NO_FAILURE = r"\nno failure in the schedules explored\n$"
PUBLISHED_RACE = r"failed: consumer 0 reads first_id, which producer 0 wrote .* a data race"
# How a get reads the flag that publishes an id, and a fence.
READS = {"load": "__atomic_load_n(&published, __ATOMIC_{})", "add": "__atomic_fetch_add(&published, 0, __ATOMIC_{})"}
FENCE = "        __atomic_thread_fence(__ATOMIC_{});\n"

# What each case tries, its edits (the lines, and what takes their place),
# the range, the exit status, the words of its verdict (of its refusal, for
# status 2) and, for one in C++, the monitor's file name.
CASES = [
    # An atomic operation is a step that reads: a claim that loads the
    # counter and then claims it by compare-and-swap has moved on.
    ("a compare-and-swap claim",
     [(LOCKED_CLAIM, "    int32_t seen = __atomic_load_n(counter, __ATOMIC_SEQ_CST);\n    while (seen < limit) {\n"
                     "        if (__atomic_compare_exchange_n(counter, &seen, seen + 1, 0, __ATOMIC_SEQ_CST,\n"
                     "                                        __ATOMIC_SEQ_CST)) {\n            return true;\n"
                     "        }\n    }\n    return false;")], RANGE, 0, PROVED),
    # A claim that checks the counter by an atomic load before its lock: its
    # write under the lock must be atomic too, or it races with the load.
    *[(f"a double-checked claim whose write under the lock is {kind}",
       [("    pthread_mutex_lock(&claims);\n    const bool claimed",
         "    if (__atomic_load_n(counter, __ATOMIC_SEQ_CST) >= limit) {\n        return false;\n    }\n"
         "    pthread_mutex_lock(&claims);\n    const bool claimed"), ("        *counter += 1;\n", write)],
       RANGE, status, words)
      for kind, write, status, words in [
          ("atomic", "        __atomic_store_n(counter, *counter + 1, __ATOMIC_SEQ_CST);\n", 0, PROVED),
          ("plain", "        *counter += 1;\n", 1,
           r"failed: producer \d writes the request counter requests_to_put, which producer \d read .* a data race")]],
    # Reading the same value again and again is still a busy wait.
    ("a get that spins on an atomic load of the count",
     [(GET_WAIT, "    while (__atomic_load_n(&ring.held, __ATOMIC_SEQ_CST) <= 0) {\n    }\n"
                 "    pthread_mutex_lock(&lock);")], ONE_OF_EACH, 1,
     r"failed: consumer 0 can go round the same loop for ever .* while producer 0, which could let it go on, "
     r"never runs: a busy wait"),
    # A thread-local variable is each worker's own, at one address in all,
    # and each worker's copy is in the state.
    ("a re-entry guard in a thread-local flag",
     [(GLOBALS, GLOBALS + "static __thread int inside;\n"), (PUT_START, PUT_START + "    inside = 1;\n"),
      (PUT_END, PUT_END + "    inside = 0;\n")], RANGE, 0, PROVED),
    ("a thread-local count of puts, the second put of a producer skipping its signal",
     [(GLOBALS, GLOBALS + "static __thread int puts_here;\n"),
      (PUT_END, "    puts_here += 1;\n    if (puts_here != 2) {\n        pthread_cond_signal(&items);\n    }\n"
                "    pthread_mutex_unlock(&lock);\n")], ["--producers", "1", "--consumers", "2", "--capacity", "2"],
     1, r"failed: deadlock: consumer \d waits on items"),
    # Each worker is a thread of its own to the monitor.
    *[(f"a table of the threads that put, by {call}, with room for one",
       [(GLOBALS, GLOBALS + f"static {kind} putters[1];\nstatic int putters_known;\n"),
        ("    ring.held += 1;\n",
         "    int known = 0;\n    for (int i = 0; i < putters_known; ++i) {\n"
         f"        known = known || {same.format('putters[i]', call)};\n    }}\n"
         "    if (!known && putters_known == 1) {\n        pthread_mutex_unlock(&lock);\n        return;\n    }\n"
         f"    if (!known) {{\n        putters[putters_known++] = {call};\n    }}\n    ring.held += 1;\n")],
       RANGE, 1, r"failed: an item is lost: producer 1's put returned without putting its item")
      for call, kind, same in [("pthread_self()", "pthread_t", "pthread_equal({}, {})"),
                               ("gettid()", "pid_t", "{} == {}")]],
    ("a re-entry guard in a pthread key",
     [(GLOBALS, GLOBALS + "static pthread_key_t inside;\n"),
      ("    ring.size = capacity;\n", "    ring.size = capacity;\n    pthread_key_create(&inside, NULL);\n"),
      (PUT_START, PUT_START + "    if (pthread_getspecific(inside) != NULL) {\n        abort();\n    }\n"
                              "    pthread_setspecific(inside, &ring);\n"),
      (PUT_END, PUT_END + "    pthread_setspecific(inside, NULL);\n")], RANGE, 0, PROVED),
    ("errno kept by a put across its wait",
     [(PUT_START, PUT_START + "    errno = 100 + producer_id;\n"),
      ("    ring.held += 1;\n", "    if (errno != 100 + producer_id) {\n        abort();\n    }\n    ring.held += 1;\n")],
     RANGE, 0, PROVED),
    # A worker's stack is as large as a thread's, and its overflow is named.
    ("an array of 1.5 MiB on a put's stack",
     [(PUT_START, PUT_START + "    volatile char big[3 << 19];\n    big[0] = (char)producer_id;\n"
                              "    big[sizeof big - 1] = big[0];\n")], ONE_OF_EACH, 0, PROVED),
    *[(f"a put that recurses without end, {how}",
       [(GLOBALS, GLOBALS + "static int deep(int n)\n{\n"
                            f"    volatile char frame[{frame}];\n    frame[0] = (char)n;\n"
                            "    return n == 0 ? frame[0] : deep(n - 1) + frame[0];\n}\n"),
        ("    ring.held += 1;\n", "    ring.held += 1 + deep(1 << 30) * 0;\n")], ONE_OF_EACH, 1,
       r"\nfailed: the monitor crashed: the stack of producer 0 overflowed in simulate_put_with_synch\n")
      for how, frame in [("in small frames", 64), ("in frames larger than the guard page", 1 << 16)]],
    # Every global the monitor keeps is in the state, of any linkage: a count
    # of the waiting consumers that the first wake-up sets to 0 leaves the
    # other waiting unsignalled, which only a state with the count tells.
    *[(f"a count of the waiters zeroed at a wake-up, {how}",
       [(GLOBALS, GLOBALS + declaration),
        (GET_WAIT, f"    pthread_mutex_lock(&lock);\n    while (ring.held <= 0) {{\n        {count} += 1;\n"
                   f"        pthread_cond_wait(&items, &lock);\n        {count} = 0;\n    }}"),
        ("    pthread_cond_signal(&items);\n", f"    if ({count} > 0) {{\n        pthread_cond_signal(&items);\n    }}\n")],
       ["--producers", "1", "--consumers", "2", "--capacity", "1", "--items", "2"], 1,
       r"failed: deadlock: consumer 1 waits on items", name)
      for how, declaration, count, name in [
          ("in a static", "static int waiting;\n", "waiting", "ring.c"),
          ("in a weak global", "__attribute__((weak)) int waiting;\n", "waiting", "ring.c"),
          ("in a common global", "__attribute__((common)) int waiting;\n", "waiting", "ring.c"),
          ("in a C++ inline variable", "inline int waiting;\n", "waiting", "ring.cpp"),
          ("in a template's static member",
           "template <typename T>\nstruct Waiting {\n    static T count;\n};\ntemplate <typename T>\nT Waiting<T>::count;\n",
           "Waiting<int>::count", "ring.cpp"),
          ("in a static of an inline function", "inline int &waiting()\n{\n    static int count;\n    return count;\n}\n",
           "waiting()", "ring.cpp"),
          ("on the heap", "static int *waiting;\n__attribute__((constructor)) static void count_waiting(void)\n{\n"
                          "    waiting = calloc(1, sizeof *waiting);\n}\n", "*waiting", "ring.c")]],
    # One lock for the claims and the monitor is a lock like any other: it
    # departs from pellmar's two locks, and that is all.
    ("one mutex for the claims and the monitor",
     [("    pthread_mutex_lock(&claims);\n    const bool", "    pthread_mutex_lock(&lock);\n    const bool"),
      ("    pthread_mutex_unlock(&claims);\n    return", "    pthread_mutex_unlock(&lock);\n    return")], RANGE, 0,
     r"\n" + explore_check.PROVED + r"works, but departs from pellmar's discipline "
     r"\(not a fault; --discipline makes it one\):\ndeparts: producer 0's put takes lock, the lock of the claims: "
     r"pellmar's claim has a lock of its own and never waits for the monitor\nfirst in [^\n]*\n(?: [^\n]*\n)*$"),
    # C11's mutexes and condition variables are explored as their pthread
    # twins are (here the monitor's pthread calls made C11 ones).
    ("the monitor in C11's mtx_t and cnd_t",
     [(GLOBALS, C11_CALLS + GLOBALS)], RANGE, 0, PROVED),
    # std::condition_variable_any keeps a mutex of its own on the heap,
    # which is in the state as the monitor's globals are.
    ("the monitor's condition variables as std::condition_variable_any",
     [(GLOBALS, CONDITION_VARIABLE_ANY + GLOBALS)], RANGE, 0, PROVED, "ring.cpp"),
    ("the monitor's condition variables as std::condition_variable_any, with a lost signal",
     [(GLOBALS, CONDITION_VARIABLE_ANY + GLOBALS), ("    pthread_cond_signal(&room);  /* ROOM_SIGNAL */\n", "")], RANGE,
     1, r"failed: deadlock: producer \d waits on ", "ring.cpp"),
    ("the monitor in C11's mtx_t and cnd_t, with a lost signal",
     [(GLOBALS, C11_CALLS + GLOBALS), ("    pthread_cond_signal(&room);  /* ROOM_SIGNAL */\n", "")], RANGE, 1,
     r"failed: deadlock: producer \d waits on room"),
    # A mutex's type is kept: a recursive one relocked by its holder is
    # held a level more, an error-checking one answers its misuse.
    *[(f"{kind} mutex, {how}",
       [("    pthread_mutex_init(&lock, NULL);\n    pthread_cond_init(&room, NULL);\n",
         "    pthread_mutexattr_t typed;\n    pthread_mutexattr_init(&typed);\n"
         f"    pthread_mutexattr_settype(&typed, {type_name});\n    pthread_mutex_init(&lock, &typed);\n"
         "    pthread_mutexattr_destroy(&typed);\n    pthread_cond_init(&room, NULL);\n"), edit], RANGE, 0, PROVED)
      for kind, type_name, how, edit in [
          ("a recursive", "PTHREAD_MUTEX_RECURSIVE", "relocked by its holder around the change",
           ("    ring.held += 1;\n",
            "    pthread_mutex_lock(&lock);\n    ring.held += 1;\n    pthread_mutex_unlock(&lock);\n")),
          ("an error-checking", "PTHREAD_MUTEX_ERRORCHECK", "whose relock by its holder is EDEADLK",
           ("    ring.held += 1;\n",
            "    if (pthread_mutex_lock(&lock) != EDEADLK) {\n        abort();\n    }\n    ring.held += 1;\n")),
          ("an error-checking", "PTHREAD_MUTEX_ERRORCHECK", "whose unlock by a thread that does not hold it is EPERM",
           (PUT_END, PUT_END + "    if (pthread_mutex_unlock(&lock) != EPERM) {\n        abort();\n    }\n"))]],
    ("a std::recursive_mutex relocked by its holder",
     [(GLOBALS, "#include <mutex>\n" + GLOBALS + "static std::recursive_mutex again;\n"),
      ("    ring.held += 1;\n", "    again.lock();\n    again.lock();\n    ring.held += 1;\n    again.unlock();\n"
                               "    again.unlock();\n")], RANGE, 0, PROVED, "ring.cpp"),
    # A try of a lock is a step: it takes the lock when it is free and finds
    # it held when another thread holds it; a loop of tries ends when the
    # holder releases, and is a busy wait only where the holder cannot.
    *[(f"a claim by {how}", [(LOCKED_CLAIM, claim)], RANGE, status, words)
      for how, claim, status, words in [
          ("a loop of pthread_mutex_trylock",
           LOCKED_CLAIM.replace("    pthread_mutex_lock(&claims);\n",
                                "    while (pthread_mutex_trylock(&claims) != 0) {\n    }\n"), 0, PROVED),
          ("a pthread_mutex_trylock that gives up when the lock is held",
           LOCKED_CLAIM.replace("    pthread_mutex_lock(&claims);\n",
                                "    if (pthread_mutex_trylock(&claims) != 0) {\n        return false;\n    }\n"), 1,
           r"failed: deadlock: consumer 0 waits on items, with the buffer empty, and nobody is left to wake it")]],
    ("the monitor in C11's mtx_t and cnd_t, its put taking the lock by a loop of mtx_trylock",
     [(GLOBALS, C11_CALLS + GLOBALS),
      (PUT_START + "    pthread_mutex_lock(&lock);\n",
       PUT_START + "    while (mtx_trylock(&lock) != thrd_success) {\n    }\n")], RANGE, 0, PROVED),
    ("a put that tries the monitor lock, holding the claims' lock, which a get takes holding the monitor lock",
     [(PUT_START + "    pthread_mutex_lock(&lock);\n",
       PUT_START + "    pthread_mutex_lock(&claims);\n    while (pthread_mutex_trylock(&lock) != 0) {\n    }\n"
                   "    pthread_mutex_unlock(&claims);\n"),
      (GET_WAIT, "    pthread_mutex_lock(&lock);\n    pthread_mutex_lock(&claims);\n    pthread_mutex_unlock(&claims);\n"
                 + GET_WAIT.removeprefix("    pthread_mutex_lock(&lock);\n"))], ONE_OF_EACH, 1,
     r"failed: producer 0 can go round the same loop for ever .* while consumer 0, which could let it go on, "
     r"never runs: a busy wait"),
    # std::lock under std::scoped_lock takes one mutex and tries the others.
    *[(f"a count of the operations under {how}",
       [(GLOBALS, "#include <mutex>\n" + GLOBALS + "static std::mutex first;\nstatic std::mutex second;\n"
                  "static int operations;\n"),
        (PUT_START, PUT_START + f"    {{\n        {put_lock}\n        operations += 1;\n    }}\n"),
        ("void simulate_get_with_synch(int32_t consumer_id)\n{\n",
         f"void simulate_get_with_synch(int32_t consumer_id)\n{{\n    {{\n        {get_lock}\n"
         "        operations += 1;\n    }\n")], TWO_ITEMS, status, words, "ring.cpp")
      for how, put_lock, get_lock, status, words in [
          ("a std::scoped_lock of two mutexes, named in either order", "std::scoped_lock both(first, second);",
           "std::scoped_lock both(second, first);", 0, PROVED),
          ("two std::lock_guards taken in either order",
           "std::lock_guard one(first);\n        std::lock_guard two(second);",
           "std::lock_guard one(second);\n        std::lock_guard two(first);", 1,
           r"failed: deadlock: producer 0 wants second, which consumer 0 holds and consumer 0 wants first")]],
    ("a plain mutex relocked by its holder",
     [("    ring.held += 1;\n", "    pthread_mutex_lock(&lock);\n    ring.held += 1;\n")], ONE_OF_EACH, 1,
     r"failed: producer 0 takes lock, which it already holds: it waits for itself for ever"),
    # An atomic orders what its memory order orders, as C11 and C++ say:
    # producer 0 publishes its id, outside the lock, by a flag that a get
    # reads before it reads the id. A load that could read an older value
    # than the schedule's is refused unless the schedule fails.
    *[(f"an id published by {how}",
       [(GLOBALS, GLOBALS + "static int published_once;\nstatic int32_t first_id;\nstatic int published;\n"),
        (PUT_START, PUT_START + "    if (producer_id == 0 && !published_once) {\n        published_once = 1;\n"
                                f"        first_id = producer_id + 1;\n{FENCE.format(fence) if fence else ''}"
                                f"        __atomic_store_n(&published, 1, __ATOMIC_{store});\n    }}\n"),
        (GET_START, GET_START + f"    if ({READS[reader].format(read)} == 1) {{\n"
                                f"{FENCE.format(after) if after else ''}        volatile int32_t seen = first_id;\n"
                                "        (void)seen;\n    }\n")], RANGE, status, words)
      for how, fence, store, reader, read, after, status, words in [
          ("a relaxed store that a relaxed load reads", "", "RELAXED", "load", "RELAXED", "", 1, PUBLISHED_RACE),
          ("a release store that a relaxed load reads", "", "RELEASE", "load", "RELAXED", "", 1, PUBLISHED_RACE),
          ("a relaxed store that an acquire load reads", "", "RELAXED", "load", "ACQUIRE", "", 1, PUBLISHED_RACE),
          ("a release store that an acquire read-modify-write reads", "", "RELEASE", "add", "ACQUIRE", "", 0, PROVED),
          ("a relaxed store that an acquire read-modify-write reads", "", "RELAXED", "add", "ACQUIRE", "", 1,
           PUBLISHED_RACE),
          ("a sequentially consistent store that a sequentially consistent load reads", "", "SEQ_CST", "load",
           "SEQ_CST", "", 0, PROVED),
          ("fences around relaxed atomics", "RELEASE", "RELAXED", "add", "RELAXED", "ACQUIRE", 0, PROVED),
          ("a release fence before a relaxed store, with no acquire fence after the read", "RELEASE", "RELAXED",
           "add", "RELAXED", "", 1, PUBLISHED_RACE),
          ("an acquire fence after a relaxed read, with no release fence before the store", "", "RELAXED", "add",
           "RELAXED", "ACQUIRE", 1, PUBLISHED_RACE),
          # An acquire load of a release store is right, but could read the
          # flag's older value as well, which no schedule shows.
          ("a release store that an acquire load reads", "", "RELEASE", "load", "ACQUIRE", "", 2,
           r"^pellmar-explore: consumer 0 loads published with memory_order_acquire, which lets it read an older "
           r"value than the last store there .* the outcomes of an older one are not explored\n")]],
    # The memory and string functions read and write as loads and stores do.
    *[(f"a put that {call} a shared buffer {where}",
       [(GLOBALS, GLOBALS + "static char last[16];\n"), (at, at + f"    {line};\n")], RANGE, status, words)
      for call, line in [("strcpy's into", 'strcpy(last, "producer")'), ("memcpy's into", 'memcpy(last, "p", 2)'),
                         ("memset's", "memset(last, 0, sizeof last)"), ("strncpy's into", 'strncpy(last, "p", 4)')]
      for where, at, status, words in [
          ("without the lock", PUT_START, 1,
           r"failed: producer 1 (reads|writes) last, which producer 0 (wrote|read) .* a data race"),
          ("under the lock", "    ring.held += 1;\n", 0, PROVED)]],
    # What std::string, std::vector and a formatted print into a buffer
    # copy is read and written as the copy of any other call or store is.
    *[(f"a put that {what} {where}", [(GLOBALS, GLOBALS + declaration), (at, at + line)], RANGE, status,
       words if status else passed, name)
      for what, declaration, line, name, passed in [
          ("assigns a std::string of its own", "#include <string>\nstatic std::string last;\n",
           '    last = producer_id == 0 ? "producer 0" : "producer 1";\n', "ring.cpp", PROVED),
          ("assigns a std::vector of its own", "#include <vector>\nstatic std::vector<int> last(4);\n",
           "    last = std::vector<int>(4, producer_id);\n", "ring.cpp", PROVED),
          ("snprintf's into a shared buffer", "#include <stdio.h>\nstatic char last[16];\n",
           '    snprintf(last, sizeof last, "producer %d", producer_id);\n', "ring.c", PROVED)]
      for where, at, status, words in [
          ("without the lock", PUT_START, 1, r"failed: producer \d (reads|writes) .*, which producer \d (wrote|read) "
                                             r".* a data race"),
          ("under the lock", "    ring.held += 1;\n", 0, None)]],
    ("a get that takes the strlen of the buffer without the lock, which a put strcpy's into under it",
     [(GLOBALS, GLOBALS + "static char last[16];\n"),
      ("    ring.held += 1;\n", '    ring.held += 1;\n    strcpy(last, "producer");\n'),
      ("    pthread_cond_signal(&room);  /* ROOM_SIGNAL */\n    pthread_mutex_unlock(&lock);\n",
       "    pthread_cond_signal(&room);  /* ROOM_SIGNAL */\n    pthread_mutex_unlock(&lock);\n"
       "    volatile size_t length = strlen(last);\n    (void)length;\n")], RANGE, 1,
     r"failed: (consumer 0 reads last, which producer \d wrote|producer \d writes last, which consumer 0 read) .* "
     r"a data race"),
    # An atomic access and a plain one to the same variable race unless
    # something orders them; two atomic ones never do.
    *[(f"a count of the operations, atomic in the put and {get_kind} in the get",
       [(GLOBALS, GLOBALS + "static int operations;\n"),
        (PUT_START, PUT_START + "    __atomic_fetch_add(&operations, 1, __ATOMIC_SEQ_CST);\n"),
        ("void simulate_get_with_synch(int32_t consumer_id)\n{\n",
         f"void simulate_get_with_synch(int32_t consumer_id)\n{{\n    {get_line};\n")], RANGE, status, words)
      for get_kind, get_line, status, words in [
          ("plain", "operations += 1", 1,
           r"failed: (consumer 0 (reads|writes) operations, which producer \d wrote|producer \d writes operations, "
           r"which consumer 0 (wrote|read)) .* a data race"),
          ("atomic", "__atomic_fetch_sub(&operations, 1, __ATOMIC_SEQ_CST)", 0, PROVED)]],
]


class Soundness(Case):
    def test_each_monitor_gets_the_verdict_of_what_it_does(self):
        for what, edits, options, status, words, *name in CASES:
            with self.subTest(what):
                monitor = self.ring(edits=[('#include "pellmar.h"\n', HEADERS)] + edits, name=(name or ["ring.c"])[0])
                done = self.run_explore(*options, str(monitor))
                self.assertEqual(status, done.returncode, done.stdout + done.stderr)
                # A refusal is the explorer's complaint, on standard error.
                self.assertRegex(done.stderr if status == 2 else done.stdout, re.compile(words, re.S))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    explore_check.EXPLORE, explore_check.SOURCE = sys.argv[1:3]
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])


if __name__ == "__main__":
    main()
