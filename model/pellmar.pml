/* SPDX-License-Identifier: MIT */
/*
 * The pellmar monitor and test-pellmar's workers, as built, for SPIN.
 *
 * Each step names the function of pellmar.cpp or test-pellmar.cpp that it
 * stands for. The condition variables have POSIX's semantics and no more:
 * a waiter gives up the mutex and blocks in one step; a signal unblocks at
 * most one waiter, any one of those blocked, and nobody when none is; a
 * woken waiter must take the mutex again, and another thread may have taken
 * the room or the item by then; with SPURIOUS set, a waiter may also wake
 * without any signal.
 *
 * The run's numbers are macros (-DPRODUCERS=2 -DCONSUMERS=2 -DCAPACITY=1
 * -DITEMS=2), or, compiled with -DCONFIG_FROM_ENVIRONMENT, read by the
 * verifier from PELLMAR_PRODUCERS, PELLMAR_CONSUMERS, PELLMAR_CAPACITY and
 * PELLMAR_ITEMS, so that one compiled verifier checks every configuration.
 * Variants, each one change of the code, are chosen with -DVARIANT=...:
 *   1  `if` instead of the loop around each wait
 *   2  one condition variable for producers and consumers
 *   3  no signal after a put
 *   4  the claim without the counter's lock
 */

#ifndef PRODUCERS
#define PRODUCERS 2
#endif
#ifndef CONSUMERS
#define CONSUMERS 2
#endif
#ifndef CAPACITY
#define CAPACITY 1
#endif
#ifndef ITEMS
#define ITEMS 2
#endif
#ifndef SPURIOUS
#define SPURIOUS 1
#endif
#ifndef VARIANT
#define VARIANT 0
#endif

/* The run's numbers, fixed before the first worker starts. */
byte producers;
byte consumers;
byte capacity;                   /* buffer_size_save */
byte items;                      /* num_items */

/* Waiters are named by slot: producer i is i, consumer i is 3 + i. */
#define SLOTS 6
#define CONSUMER_SLOT(id) (3 + (id))
/* The steps of a counterexample are printed as "STEP <slot> <what> ...",
 * which model/prove.py puts into the words of the trace. */

/* pellmar.cpp */
bit monitor_mutex;               /* 1 while held */
bit counter_mutex;
/* The two condition variables: who is blocked on each, not_full's waiters
 * at 0..SLOTS-1, not_empty's at SLOTS..2*SLOTS-1. */
#define NOT_FULL 0
#define NOT_EMPTY 1
bool blocked[2 * SLOTS];
byte count;                      /* 0 <= count <= buffer_size_save */

/* test-pellmar.cpp */
byte requests_to_put;
byte requests_to_get;
byte in_buffer;

/* For the claims about the whole run. */
byte puts;
byte gets;
byte finished;
bool all_finished;

#if VARIANT == 2
#define PRODUCERS_WAIT NOT_FULL
#define CONSUMERS_WAIT NOT_FULL
#else
#define PRODUCERS_WAIT NOT_FULL
#define CONSUMERS_WAIT NOT_EMPTY
#endif

/* pthread_mutex_lock / pthread_mutex_unlock */
inline lock(mutex) { atomic { mutex == 0 -> mutex = 1 } }
inline unlock(mutex) { mutex = 0 }

/* pthread_cond_wait(cv, &monitor_mutex): release the lock and block, in one
 * step; wake on a signal (or, with SPURIOUS, without one); take the lock
 * again before returning. */
inline cond_wait(cv, slot)
{
    atomic {
        blocked[cv * SLOTS + slot] = 1;
        unlock(monitor_mutex);
        printf("STEP %d waits %d %d\n", slot, cv, count)
    };
    if
    :: atomic { !blocked[cv * SLOTS + slot] -> printf("STEP %d woken\n", slot) }
    :: atomic { SPURIOUS && blocked[cv * SLOTS + slot] -> blocked[cv * SLOTS + slot] = 0;
                printf("STEP %d spurious\n", slot) }
    fi;
    lock(monitor_mutex);
    printf("STEP %d relocks %d\n", slot, count)
}

/* pthread_cond_signal(cv): unblock at most one of the blocked waiters. */
inline cond_signal(cv, slot)
{
    atomic {
        printf("STEP %d signals %d\n", slot, cv);
        if
        :: blocked[cv * SLOTS + 0] -> blocked[cv * SLOTS + 0] = 0
        :: blocked[cv * SLOTS + 1] -> blocked[cv * SLOTS + 1] = 0
        :: blocked[cv * SLOTS + 2] -> blocked[cv * SLOTS + 2] = 0
        :: blocked[cv * SLOTS + 3] -> blocked[cv * SLOTS + 3] = 0
        :: blocked[cv * SLOTS + 4] -> blocked[cv * SLOTS + 4] = 0
        :: blocked[cv * SLOTS + 5] -> blocked[cv * SLOTS + 5] = 0
        :: else -> skip
        fi
    }
}

/* atomic_increment(counter, num_items), in pellmar.cpp */
inline atomic_increment(counter, claimed, seen, slot)
{
#if VARIANT == 4
    seen = counter;                     /* a read ... */
    printf("STEP %d reads %d\n", slot, seen);
    if
    :: seen < items -> counter = seen + 1; claimed = true   /* ... and a write that another claim can fall between */
    :: else -> claimed = false
    fi;
    printf("STEP %d claims %d\n", slot, claimed)
#else
    lock(counter_mutex);
    if
    :: counter < items -> counter++; claimed = true
    :: else -> claimed = false
    fi;
    printf("STEP %d claims %d\n", slot, claimed);
    unlock(counter_mutex)
#endif
}

/* The wait of simulate_put_with_synch / simulate_get_with_synch: `while`,
 * or in variant 1 `if`. */
#if VARIANT == 1
#define WAIT_WHILE(full, cv, slot) if :: full -> cond_wait(cv, slot) :: else -> skip fi
#else
#define WAIT_WHILE(full, cv, slot) do :: full -> cond_wait(cv, slot) :: else -> break od
#endif

/* producer_fcn, in test-pellmar.cpp */
proctype producer(byte id)
{
    bool claimed;
    byte seen;
    do
    :: atomic_increment(requests_to_put, claimed, seen, id);
       if
       :: !claimed -> break
       :: else -> skip
       fi;
       /* the delay, then the "produced item" line */
       printf("TRACE producer %d produced item\n", id);
       /* simulate_put_with_synch */
       lock(monitor_mutex);
       WAIT_WHILE(count == capacity, PRODUCERS_WAIT, id);
       /* ++count, then simulate_put: the driver's count and the "adding
        * item" line. One step: both are under the monitor lock, which every
        * other access to them takes, so no interleaving is lost. */
       atomic {
           count++;
           in_buffer++;
           puts++;
           printf("TRACE producer %d adding item, count now %d\n", id, in_buffer);
           assert(in_buffer == count)
       };
#if VARIANT != 3
       cond_signal(CONSUMERS_WAIT, id);     /* before the unlock */
#endif
       unlock(monitor_mutex)
    od;
    finished++
}

/* consumer_fcn, in test-pellmar.cpp (its start delay changes no order that
 * the interleavings do not already give) */
proctype consumer(byte id)
{
    bool claimed;
    byte seen;
    do
    :: atomic_increment(requests_to_get, claimed, seen, CONSUMER_SLOT(id));
       if
       :: !claimed -> break
       :: else -> skip
       fi;
       /* simulate_get_with_synch */
       lock(monitor_mutex);
       WAIT_WHILE(count == 0, CONSUMERS_WAIT, CONSUMER_SLOT(id));
       /* --count, then simulate_get, in one step as above */
       atomic {
           count--;
           in_buffer--;
           gets++;
           printf("TRACE consumer %d removing item, count now %d\n", id, in_buffer);
           assert(in_buffer == count)
       };
       cond_signal(PRODUCERS_WAIT, CONSUMER_SLOT(id));     /* before the unlock */
       unlock(monitor_mutex);
       /* the delay, then the "consumed item" line */
       printf("TRACE consumer %d consumed item\n", id)
    od;
    finished++
}

/* At every step: the count within 0..capacity (a byte: below 0 would wrap
 * past it), and the driver's count equal to the monitor's. */
active proctype invariants()
{
end:
    atomic {
        !(count <= capacity && in_buffer == count) ->
        assert(count <= capacity && in_buffer == count)
    }
}

/* main, in test-pellmar.cpp: every producer, then every consumer; then the
 * joins; then the claims about the whole run. */
init
{
    byte i;
    atomic {
#ifdef CONFIG_FROM_ENVIRONMENT
        c_code {
            now.producers = (uchar) atoi(getenv("PELLMAR_PRODUCERS") ? getenv("PELLMAR_PRODUCERS") : "0");
            now.consumers = (uchar) atoi(getenv("PELLMAR_CONSUMERS") ? getenv("PELLMAR_CONSUMERS") : "0");
            now.capacity = (uchar) atoi(getenv("PELLMAR_CAPACITY") ? getenv("PELLMAR_CAPACITY") : "0");
            now.items = (uchar) atoi(getenv("PELLMAR_ITEMS") ? getenv("PELLMAR_ITEMS") : "0");
        };
#else
        producers = PRODUCERS;
        consumers = CONSUMERS;
        capacity = CAPACITY;
        items = ITEMS;
#endif
        assert(producers >= 1 && producers <= 3 && consumers >= 1 && consumers <= 3 && capacity >= 1 && items >= 1);
        i = 0;
        do
        :: i < producers -> run producer(i); i++
        :: else -> break
        od;
        i = 0;
        do
        :: i < consumers -> run consumer(i); i++
        :: else -> break
        od
    };
    finished == producers + consumers;
    assert(puts == items && gets == items && count == 0 && in_buffer == 0);
    all_finished = true
}

/* Every run ends: checked with weak fairness (pan -a -f). */
ltl terminates { <> all_finished }
