#pragma once

// What the window's stress and soak tests read from its log: its lines, and the (number,
// sum) pairs its result lines carry, against those of one run over the task table.

#include <set>
#include <utility>

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "app/uFrmMain.h"
#include "testing/uExpectedRun.h"

namespace zam {

using TPairs = std::multiset<std::pair<int, int>>;

// The (number, sum) pairs of one run over the task table.
inline TPairs ExpectedPairs() {
    TPairs pairs;
    for (const TExpectedTask& task : kExpectedRun) {
        pairs.emplace(task.Num, task.Sum);
    }
    return pairs;
}

// The (number, sum) pairs of the result lines among ALines; every worker name must be one of
// the pool's three.
inline TPairs ResultPairs(const QStringList& ALines) {
    static const QRegularExpression resultLine("^线程[123]:(\\d+)累加和为:(\\d+)$");
    TPairs pairs;
    for (const QString& line : ALines) {
        const QRegularExpressionMatch match = resultLine.match(line);
        if (match.hasMatch()) {
            pairs.emplace(match.captured(1).toInt(), match.captured(2).toInt());
        }
    }
    return pairs;
}

inline QStringList LogLines(TFrmMain& AWindow) {
    return AWindow.findChild<QPlainTextEdit*>("memMsg")->toPlainText().split('\n');
}

}  // namespace zam
