#pragma once

// What the legal windows need of the application shell, as two small
// interfaces the shell implements: opening one of its windows by identifier
// ("main", "licenses"), and its one termination entry (every quit source goes
// there; the outcome comes later).

#include <QString>

class WindowOpener {
public:
    virtual ~WindowOpener() = default;
    // Opens the window with this identifier, or brings it forward.
    virtual void openWindow(const QString& identifier) = 0;
};

class TerminationEntry {
public:
    virtual ~TerminationEntry() = default;
    // Asks the application to quit.
    virtual void requestTermination() = 0;
};
