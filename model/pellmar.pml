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
 * Variants, each one change of the code, are chosen with -DVARIANT=...,
 * and named as model/names.py names them:
 *   1  waits_once: `if` instead of the loop around each wait
 *   2  one_condition_variable: one for producers and consumers
 *   3  put_drops_signal: no signal after a put
 *   4  claim_unlocked: the claim without the counter's lock
 *   5  put_signals_twice: a put signals not_empty twice
 *   6  get_signals_on_transition: a get signals not_full only when the
 *      count goes from full to not full
 *   7  put_signals_before_put: a put signals not_empty before ++count and
 *      the buffer action
 *   8  get_drops_signal: no signal after a get
 *   9  put_signals_not_full: a put signals not_full instead of not_empty
 *  10  get_waits_twice: a get waits at most twice, then takes an item
 *      untested
 *
 * Two of the monitor's rules are checked in every state besides the count:
 * with -DSIGNAL_COUNT=1 (the default), one signal for each put and get, given
 * after its change of the count; with -DOWED_WAKEUP=1 (the default), no
 * stranded waiter: while a producer is blocked, every free place is owed to a
 * woken producer, to a producer holding the monitor before its put, or to a
 * consumer's signal still to come, and likewise for consumers and items. A
 * waiter whose wake-up is lost breaks the second at once, whether or not
 * spurious wake-ups could still free it later.
 *
 * The conjuncts of the proof's invariant (model/abstraction.md) that this
 * model asserts, each with the macro that asserts it:
 *   I3 bounds: EVERY_STEP
 *   I6 signals: SIGNAL_COUNT
 *   I7 no lost wake-up, producers: OWED_WAKEUP
 *   I8 no lost wake-up, consumers: OWED_WAKEUP
 * and the end, asserted by init after the joins.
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
#ifndef SIGNAL_COUNT
#define SIGNAL_COUNT 1
#endif
#ifndef OWED_WAKEUP
#define OWED_WAKEUP 1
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
short in_buffer;               /* signed, as the driver's: a variant may take it below 0 */

/* For the claims about the whole run. */
byte puts;
byte gets;
byte finished;
bool all_finished;

/* Ghost counts for the monitor's rules, per role (0 producers, 1
 * consumers): signals given on not_empty and on not_full; threads inside
 * pthread_cond_wait (blocked, or unblocked and not yet holding the mutex);
 * threads holding the monitor before their change of the count; threads
 * past their change and before their signal. */
short signals_not_empty;
short signals_not_full;
short in_wait[2];
short before_change[2];
short before_signal[2];
#define ROLE(slot) ((slot) >= 3)
#define BLOCKED(first) (blocked[first] + blocked[first + 1] + blocked[first + 2] + \
                        blocked[SLOTS + first] + blocked[SLOTS + first + 1] + blocked[SLOTS + first + 2])
#define OWED(role, blocked_now, free) \
    (blocked_now == 0 || free <= in_wait[role] - blocked_now + before_change[role] + before_signal[1 - role])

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
        in_wait[ROLE(slot)]++;
        before_change[ROLE(slot)]--;
        printf("STEP %d waits %d %d\n", slot, cv, count)
    };
    if
    :: atomic { !blocked[cv * SLOTS + slot] -> printf("STEP %d woken\n", slot) }
    :: atomic { SPURIOUS && blocked[cv * SLOTS + slot] -> blocked[cv * SLOTS + slot] = 0;
                printf("STEP %d spurious\n", slot) }
    fi;
    atomic {
        monitor_mutex == 0 -> monitor_mutex = 1;
        in_wait[ROLE(slot)]--;
        before_change[ROLE(slot)]++
    };
    printf("STEP %d relocks %d\n", slot, count)
}

/* pthread_mutex_lock(&monitor_mutex) at the start of a put or get. */
inline monitor_lock(slot)
{
    atomic { monitor_mutex == 0 -> monitor_mutex = 1; before_change[ROLE(slot)]++ }
}

/* What a put or get's signal owes: counted, and given after the change. */
inline signal_given(cv, slot)
{
    before_signal[ROLE(slot)]--;
    if
    :: cv == NOT_EMPTY -> signals_not_empty++
    :: else -> signals_not_full++
    fi;
#if SIGNAL_COUNT
    assert(ROLE(slot) == 0 && signals_not_empty == puts || ROLE(slot) == 1 && signals_not_full == gets)
#endif
}

/* pthread_cond_signal(cv): unblock at most one of the blocked waiters. */
inline cond_signal(cv, slot)
{
    atomic {
        printf("STEP %d signals %d\n", slot, cv);
        signal_given(cv, slot);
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

/* pthread_mutex_unlock(&monitor_mutex) at the end of a put or get: by then
 * the operation's one signal is given (or, in a variant that drops it, no
 * longer to come). */
inline monitor_unlock(slot)
{
    atomic {
#if SIGNAL_COUNT
        assert(ROLE(slot) == 0 && signals_not_empty == puts || ROLE(slot) == 1 && signals_not_full == gets);
#endif
        before_signal[ROLE(slot)] = 0;
        unlock(monitor_mutex)
    }
}

/* The wait of simulate_put_with_synch / simulate_get_with_synch: `while`,
 * or in variant 1 `if`. */
#if VARIANT == 1
#define WAIT_WHILE(full, cv, slot) if :: full -> cond_wait(cv, slot) :: else -> skip fi
#else
#define WAIT_WHILE(full, cv, slot) do :: full -> cond_wait(cv, slot) :: else -> break od
#endif
/* variant 10: `if (full) wait; if (full) wait;` */
#define WAIT_TWICE(full, cv, slot) \
    if :: full -> cond_wait(cv, slot) :: else -> skip fi; \
    if :: full -> cond_wait(cv, slot) :: else -> skip fi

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
       monitor_lock(id);
       WAIT_WHILE(count >= capacity, PRODUCERS_WAIT, id);
#if VARIANT == 7
       cond_signal(CONSUMERS_WAIT, id);
#endif
       /* ++count, then simulate_put: the driver's count and the "adding
        * item" line. One step: both are under the monitor lock, which every
        * other access to them takes, so no interleaving is lost. */
       atomic {
           count++;
           in_buffer++;
           puts++;
           before_change[0]--;
           before_signal[0]++;
           printf("TRACE producer %d adding item, count now %d\n", id, in_buffer);
           assert(in_buffer == count)
       };
#if VARIANT == 5
       cond_signal(CONSUMERS_WAIT, id);
       cond_signal(CONSUMERS_WAIT, id);
#elif VARIANT == 9
       cond_signal(PRODUCERS_WAIT, id);
#elif VARIANT != 3 && VARIANT != 7
       cond_signal(CONSUMERS_WAIT, id);     /* before the unlock */
#endif
       monitor_unlock(id)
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
       monitor_lock(CONSUMER_SLOT(id));
#if VARIANT == 10
       WAIT_TWICE(count == 0, CONSUMERS_WAIT, CONSUMER_SLOT(id));
#else
       WAIT_WHILE(count == 0, CONSUMERS_WAIT, CONSUMER_SLOT(id));
#endif
       /* --count, then simulate_get, in one step as above */
       atomic {
           count--;
           in_buffer--;
           gets++;
           before_change[1]--;
           before_signal[1]++;
           printf("TRACE consumer %d removing item, count now %d\n", id, in_buffer);
           assert(in_buffer == count)
       };
#if VARIANT == 6
       if
       :: count == capacity - 1 -> cond_signal(PRODUCERS_WAIT, CONSUMER_SLOT(id))
       :: else -> skip
       fi;
#elif VARIANT != 8
       cond_signal(PRODUCERS_WAIT, CONSUMER_SLOT(id));     /* before the unlock */
#endif
       monitor_unlock(CONSUMER_SLOT(id));
       /* the delay, then the "consumed item" line */
       printf("TRACE consumer %d consumed item\n", id)
    od;
    finished++
}

/* At every step: the count within 0..capacity (a byte: below 0 would wrap
 * past it), and the driver's count equal to the monitor's; with OWED_WAKEUP,
 * no stranded producer and no stranded consumer. */
#if OWED_WAKEUP
#define NONE_STRANDED (OWED(0, BLOCKED(0), capacity - count) && OWED(1, BLOCKED(3), count))
#else
#define NONE_STRANDED true
#endif
#define EVERY_STEP (count <= capacity && in_buffer == count && NONE_STRANDED)
active proctype invariants()
{
end:
    atomic {
        !EVERY_STEP ->
        assert(count <= capacity && in_buffer == count);
        assert(NONE_STRANDED)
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
