#pragma once

// AppDelegate: what the application shell keeps for the process's whole
// life. For now the least the harness start needs: the launch arguments
// parsed once into the harness configurations, the one player, the one
// cache-limit model and the settings model. GUI thread.

#include "App/PlayerWindow/CacheLimitModel.h"
#include "App/Settings/SettingsModel.h"
#include "Harness/FeasibilityHarness.h"
#include "Harness/GateConfiguration.h"
#include "Harness/HarnessPlayer.h"
#include "Playback/Player/PlayerAdapter.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

class ContentView;

class AppDelegate : public QObject {
    Q_OBJECT

public:
    // Parses the configurations over `arguments` (LaunchArguments::arguments()
    // at start-up: the process arguments, then the handoff's).
    explicit AppDelegate(const QStringList& arguments, QObject* parent = nullptr);
    ~AppDelegate() override;

    const std::optional<FeasibilityHarness::Configuration>& harness() const { return m_harness; }
    const std::optional<GateConfiguration>& gate() const { return m_gate; }
    bool harnessConfigured() const { return m_harness.has_value() || m_gate.has_value(); }

    // Before the first window: a harness run needs no sound device, keeps
    // the saved appearance out of it, and ends at once on SIGTERM/SIGINT.
    void willFinishLaunching();

    // The main window: the harness window (at least 640×400). Ctrl+Q and
    // closing it end the process at once while a harness is configured.
    ContentView* showMainWindow();

    PlayerAdapter& player() { return *m_player; }
    CacheLimitModel& cacheLimit() { return m_cacheLimit; }
    // Created on first use over the standard user defaults.
    SettingsModel& settings();

    // The settings model's relaunch request (a language change).
    void relaunchNow();

private:
    std::optional<FeasibilityHarness::Configuration> m_harness;
    std::optional<GateConfiguration> m_gate;
    std::unique_ptr<PlayerAdapter> m_player;
    std::unique_ptr<PlayerAdapterHarnessPlayer> m_harnessPlayer;
    CacheLimitModel m_cacheLimit;
    std::unique_ptr<SettingsModel> m_settings;
    std::unique_ptr<ContentView> m_window;
};
