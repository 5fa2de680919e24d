/*
 * Carries a sequential block download over failed fetches by replaying it from the start.
 * operator() keeps one hash per good block, so the number of hashes is also the index of the block
 * being fetched, and reread() checks the replayed blocks against them. The recovery count and the
 * mismatch flag last until reset(), so the limit holds for a whole download, not for one block.
 */
#include "BlockRecovery.h"

#include <QHash>

namespace Brevix_API {

namespace {

// What the reader returns for a recovery it may not or cannot run to the end.
constexpr int NoBlock = -998;

} // namespace

QString RecoveryText(int block, int recovery)
{
    return QStringLiteral("re-reading to block %1 (recovery %2 of %3)").arg(block + 1).arg(recovery).arg(MaxRecoveries);
}

QString RecoveredText(int recoveries)
{
    if (recoveries <= 0)
        return {};
    return recoveries == 1 ? QStringLiteral("recovered from 1 fault on the line")
                           : QStringLiteral("recovered from %1 faults on the line").arg(recoveries);
}

RecoveringBlockReader::RecoveringBlockReader(BlockReader raw, RecoveryHooks hooks)
    : m_state(std::make_shared<State>())
{
    m_state->raw = std::move(raw);
    m_state->hooks = std::move(hooks);
}

void RecoveringBlockReader::reset()
{
    m_state->hashes.clear();
    m_state->recoveries = 0;
    m_state->mismatch = false;
}

bool RecoveringBlockReader::stopped() const
{
    const RecoveryHooks& h = m_state->hooks;
    return (h.cancelled && h.cancelled()) || (h.lineLost && h.lineLost());
}

int RecoveringBlockReader::reread(std::size_t upTo)
{
    State& s = *m_state;
    for (std::size_t i = 0; i < upTo; ++i) {
        if (stopped())
            return NoBlock;
        if (s.hooks.idle)
            s.hooks.idle();
        QByteArray again;
        // Kind 1 for the first block puts the logger's pointer back at the start; kind 0 then
        // steps on from there.
        if (const int r = s.raw(i == 0 ? 1 : 0, again); r != 0)
            return r;
        if (qHash(again) != s.hashes[i]) {
            s.mismatch = true;
            return NoBlock;
        }
    }
    return 0;
}

int RecoveringBlockReader::operator()(std::uint8_t kind, QByteArray& block)
{
    State& s = *m_state;
    if (!s.raw || s.mismatch)
        return NoBlock;
    if (kind == 1)
        s.hashes.clear();
    const std::size_t index = s.hashes.size();
    int r = s.raw(kind, block);
    while (r != 0) {
        // With a limit of 3, the fourth failure is returned to the caller.
        if (s.recoveries >= MaxRecoveries || stopped())
            return r;
        ++s.recoveries;
        if (s.hooks.recovering)
            s.hooks.recovering(static_cast<int>(index), s.recoveries);
        if (s.hooks.flush)
            s.hooks.flush();
        // Kind 1 starts over by itself and kind 2 does not depend on the pointer.
        if (kind == 0) {
            r = reread(index);
            if (s.mismatch)
                return NoBlock;
            // A failed replay counts as a fault of its own: the loop's head checks the limit again
            // and starts the next recovery from block 0.
            if (r != 0)
                continue;
        }
        // The idle hook may have let a cancel through during the replay.
        if (stopped())
            return NoBlock;
        r = s.raw(kind, block);
    }
    s.hashes.push_back(qHash(block));
    return 0;
}

} // namespace Brevix_API
