/*
 * Counts the activities using the logger link and answers from those counts what may start next.
 * Each guard enters its kind on construction and leaves it once, which moves the counters together
 * and refreshes the flag behind CommBusy. mayStart reserves nothing, so a caller has to take its
 * guard before events can run again.
 */
#include "LinkActivity.h"

#include "ProgramClosing.h"

namespace Brevix_API {

namespace {
// Written only here; everyone else reads it through the const reference `CommBusy`.
bool LinkBusy = false;
} // namespace

const bool& CommBusy = LinkBusy;

LinkActivity& LinkActivity::instance()
{
    static LinkActivity activity;
    return activity;
}

bool LinkActivity::holdsLink(Activity kind)
{
    switch (kind) {
    case Activity::Exchange:
    case Activity::Poll:
    case Activity::EraseWait:
    case Activity::Reset:
    case Activity::LiveMode:
    case Activity::MemoryCheck: return true;
    case Activity::Connect:
    case Activity::RecordControl:
    case Activity::Erase:
    case Activity::Download:
    case Activity::RawDump:
    case Activity::MemoryTest:
    case Activity::Dialog:
    case Activity::FileItem: return false;
    }
    return false;
}

bool LinkActivity::mayStart(Activity kind) const
{
    if (kelvane::platform::ProgramClosing())
        return false;
    switch (kind) {
    case Activity::Exchange:
    case Activity::Poll: return !linkHeld();
    case Activity::EraseWait:
    case Activity::LiveMode:
    // True when every hold on the link is of this same kind: one EraseWait alone gives 1 == 1, an
    // Exchange beside it 2 against 1. A free link passes as 0 == 0.
    case Activity::MemoryCheck: return m_linkHolds == m_counts[index(kind)];
    case Activity::Connect:
    case Activity::RecordControl:
    case Activity::Erase:
    case Activity::Download:
    case Activity::RawDump:
    case Activity::MemoryTest:
    case Activity::Reset:
    case Activity::Dialog:
    case Activity::FileItem: return !anyRunning();
    }
    return false;
}

bool LinkActivity::isOperation(Activity kind)
{
    return kind != Activity::Exchange && kind != Activity::Poll;
}

void LinkActivity::enter(Activity kind)
{
    ++m_counts[index(kind)];
    ++m_total;
    if (holdsLink(kind))
        ++m_linkHolds;
    // Updated before the signal, so directly connected slots already read the new state.
    LinkBusy = m_linkHolds > 0;
    if (isOperation(kind)) {
        ++m_operations;
        emit operationsChanged();
    }
}

void LinkActivity::leave(Activity kind)
{
    --m_counts[index(kind)];
    --m_total;
    if (holdsLink(kind))
        --m_linkHolds;
    LinkBusy = m_linkHolds > 0;
    if (isOperation(kind)) {
        --m_operations;
        emit operationsChanged();
    }
    // Tested after operationsChanged: a slot that took and kept a new guard holds idle back.
    if (m_total == 0)
        emit idle();
}

ActivityGuard::ActivityGuard(Activity kind)
    : m_kind(kind)
{
    LinkActivity::instance().enter(kind);
}

ActivityGuard::~ActivityGuard()
{
    release();
}

void ActivityGuard::release()
{
    if (!m_held)
        return;
    // Cleared first, because leave() emits signals and a slot calling release() again must not
    // count down twice.
    m_held = false;
    LinkActivity::instance().leave(m_kind);
}

} // namespace Brevix_API
