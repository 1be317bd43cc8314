#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace fakes {

// Measures how long the event loop goes without running a 5 ms timer.
class LoopWatch
{
public:
    LoopWatch()
    {
        m_clock.start();
        m_last = 0;
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_timer.start();
    }
    qint64 longestGapMs() const { return m_longest; }
    // Work the test itself does on the loop (a handler it calls) is not the loop's.
    void restart() { m_last = m_clock.elapsed(); }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

} // namespace fakes
