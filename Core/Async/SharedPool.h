#pragma once

// Short asynchronous work on the shared thread pool (Qt's global pool).
// Its threads carry the cooperative-pool mark for the duration of the work,
// so a blocking façade call made there is refused (code 7); blocking calls
// belong on a native worker lane. An exception thrown by the work is
// rethrown to whoever takes the future's result; that hand-back passes only
// through Qt's exception store, which ThreadSanitizer cannot follow, so work
// that is expected to fail should return its failure as a value.
//
//   int n = co_await Async::onSharedPool([] { return count(); });

#include "Bridge/KNBridgeSupport.h"
#include "Core/Async/WorkerPool.h"

#include <QFuture>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>

#include <type_traits>
#include <utility>

namespace Async {

template <class Work>
QFuture<std::invoke_result_t<Work&>> onSharedPool(Work work)
{
    return detail::startOn<KNCooperativeThreadMark>(*QThreadPool::globalInstance(), std::move(work));
}

} // namespace Async
