#pragma once

// Short asynchronous work on the shared thread pool (Qt's global pool).
// Its threads carry the cooperative-pool mark for the duration of the work,
// so a blocking façade call made there is refused (code 7); blocking calls
// belong on a native worker lane.
//
//   int n = co_await Async::onSharedPool([] { return count(); });

#include "Bridge/KNBridgeSupport.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <utility>

namespace Async {

template <class Work>
auto onSharedPool(Work work)
{
    return QtConcurrent::run([work = std::move(work)]() mutable {
        KNCooperativeThreadMark mark;
        return work();
    });
}

} // namespace Async
