#include "bench/uFiguresJson.h"

#include <charconv>
#include <cmath>
#include <fstream>

#include <QtGlobal>

#include "bench/uBenchResults.h"

namespace zam {

namespace {

// The shortest text that reads back as AValue; null for what JSON has no number for.
std::string Number(double AValue) {
    if (!std::isfinite(AValue)) {
        return "null";
    }
    char text[32];
    const auto end = std::to_chars(std::begin(text), std::end(text), AValue).ptr;
    return {text, end};
}

}  // namespace

bool WriteFiguresJson(const std::string& APath, const TRunResult& ATimeline) {
    // The keys and the version are the bench's own ASCII names: nothing in them to escape.
    std::ofstream out(APath, std::ios::trunc);
    out << "{\n  \"qt_version\": \"" << qVersion() << "\",\n  \"figures\": {";
    const char* separator = "\n";
    for (const auto& [key, value] : OwnFigures()) {
        out << separator << "    \"" << key << "\": " << Number(value);
        separator = ",\n";
    }
    out << "\n  }";
    if (ATimeline.Complete) {
        out << ",\n  \"timeline\": {\n    \"seconds\": " << Number(ATimeline.Seconds)
            << ",\n    \"spans\": [";
        separator = "\n";
        for (const TTaskSpan& span : ATimeline.Spans) {
            out << separator << "      {\"worker\": " << span.Worker << ", \"num\": " << span.Num
                << ", \"start_s\": " << Number(span.Start) << ", \"end_s\": " << Number(span.End)
                << "}";
            separator = ",\n";
        }
        out << "\n    ]\n  }";
    }
    out << "\n}\n";
    return static_cast<bool>(out.flush());
}

}  // namespace zam
