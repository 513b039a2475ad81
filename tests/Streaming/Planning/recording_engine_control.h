/*
 * Stands in for the engine in scheduler tests: each override notes its arguments and acts on
 * nothing. Priorities, deadlines, resets and file requests share one list, so a test can compare
 * their order across kinds of call, while the waited pieces gather in a list that take() leaves
 * alone.
 */
#pragma once

#include <string>
#include <vector>

#include "Streaming/engine_control.h"

namespace kestrin::testing {

// Records every engine call as one line of text, in call order.
class RecordingEngineControl : public EngineControl {
public:
    void setFilePriorities(const std::vector<int>& priorities) override {
        std::string line = "files";
        for (int p : priorities) line += " " + std::to_string(p);
        calls.push_back(line);
    }
    void setPiecePriorities(const std::vector<std::pair<int, int>>& priorities) override {
        // One batch makes one entry, such as "priorities 1:5 2:4", so two batches can't pass for
        // one.
        std::string line = "priorities";
        for (const auto& [piece, priority] : priorities) line += " " + std::to_string(piece) + ":" + std::to_string(priority);
        calls.push_back(line);
    }
    void setDeadline(int piece, int milliseconds) override {
        calls.push_back("deadline " + std::to_string(piece) + " " + std::to_string(milliseconds));
    }
    void resetDeadline(int piece) override { calls.push_back("reset " + std::to_string(piece)); }
    // (kept apart from `calls`: it follows every plan)
    void setWaitedPieces(const std::vector<int>& pieces) override { waited.push_back(pieces); }

    // Leaves the list empty, so the next take() returns only later calls.
    std::vector<std::string> take() { return std::exchange(calls, {}); }

    std::vector<std::string> calls;
    std::vector<std::vector<int>> waited;
};

}  // namespace kestrin::testing
