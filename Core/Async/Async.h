#pragma once

// The application's asynchronous toolkit, in one include.
//
// Asynchronous functions are QCoro::Task<T> coroutines on the GUI thread.
// Cancellation is explicit: an Async::Cancellation token is passed down, and
// every awaitable here reports cancellation by throwing
// Async::CancellationError (KestrinError::bridge maps it to `cancelled`).
// Every awaitable resumes the awaiting coroutine on its own thread, through
// that thread's event loop.
//
//   Async::Cancellation  token (std::stop_source), child tokens   Cancellation.h
//   Async::OneShot<T>    hand a result from any thread to an awaiter OneShot.h
//   Async::Clock         now() and cancellable sleep(); system()   Clock.h
//   Async::ManualClock   a clock tests advance by hand             ManualClock.h
//   Async::run           await a job on a NativeWorker lane         LaneJob.h
//   Async::boundedWait   await a task for at most a given time      BoundedWait.h
//   Async::onSharedPool  short work on Qt's global pool (marked)    SharedPool.h
//
// Rules: write coroutines as named functions (or members) taking their
// parameters by value; a capturing lambda must never itself be a coroutine,
// its captures die before the coroutine resumes. Blocking engine calls go to
// a NativeWorker lane, never to the shared pool.

#include "Core/Async/BoundedWait.h"
#include "Core/Async/Cancellation.h"
#include "Core/Async/CancellationError.h"
#include "Core/Async/Clock.h"
#include "Core/Async/LaneJob.h"
#include "Core/Async/ManualClock.h"
#include "Core/Async/OneShot.h"
#include "Core/Async/SharedPool.h"
