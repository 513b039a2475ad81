/*
 * Turns key events into actions by searching two static tables, one for the player and one for the
 * playlist panel. Both searches share one matching rule and return the first row that fits. The
 * player table has a second use: row() indexes it by enum value, and the shortcut text shown to
 * the user comes from a row's first binding. The order of its rows and of their bindings therefore
 * carries meaning.
 */
#include "App/Player/PlayerKey.h"

#include <QKeyEvent>

namespace {

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;

PlayerKeyBinding keyBinding(int key, Qt::KeyboardModifiers modifiers = kNone)
{
    return PlayerKeyBinding{key, std::nullopt, 0, modifiers};
}

PlayerKeyBinding letterBinding(int key, char character, std::uint32_t scanCode, Qt::KeyboardModifiers modifiers)
{
    return PlayerKeyBinding{key, character, scanCode, modifiers};
}

// Qt's letter codes are the upper-case ASCII values, while bindings hold lower case: 'F' is 70,
// and 70 - 65 + 97 = 102 is 'f'. Signs such as '.' pass unchanged. The cast needs a key below
// 0x80, which matches() checks first.
char lowerAscii(int key)
{
    if (key >= 'A' && key <= 'Z')
        return static_cast<char>(key - 'A' + 'a');
    return static_cast<char>(key);
}

} // namespace

const std::vector<PlayerKeyTable::Row>& PlayerKeyTable::rows()
{
    using R = Repeat;
    const auto ctrl = Qt::ControlModifier;
    const auto ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
    const auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    // Rows must keep the order of the PlayerKey enum, since row() uses the enum value as an index;
    // a misplaced row would give an action the bindings and tooltip of another. Each row needs at
    // least one binding, with the one to display first. Toggles are marked swallow, as repeating a
    // held toggle would flip it back and forth.
    static const std::vector<Row> table{
        {PlayerKey::playPause, {keyBinding(Qt::Key_Space)}, R::swallow},
        {PlayerKey::back, {keyBinding(Qt::Key_Left, ctrlAlt), keyBinding(Qt::Key_Left)}, R::perform},
        {PlayerKey::forward, {keyBinding(Qt::Key_Right, ctrlAlt), keyBinding(Qt::Key_Right)}, R::perform},
        {PlayerKey::volumeUp, {keyBinding(Qt::Key_Up, ctrl)}, R::perform},
        {PlayerKey::volumeDown, {keyBinding(Qt::Key_Down, ctrl)}, R::perform},
        {PlayerKey::mute, {keyBinding(Qt::Key_Down, ctrlAlt), letterBinding(Qt::Key_M, 'm', 58, kNone)}, R::swallow},
        {PlayerKey::fullScreen,
         {letterBinding(Qt::Key_F, 'f', 41, ctrl), letterBinding(Qt::Key_F, 'f', 41, ctrl | Qt::MetaModifier)},
         R::swallow},
        {PlayerKey::exitFullScreen, {keyBinding(Qt::Key_Escape)}, R::swallow},
        {PlayerKey::stop, {letterBinding(Qt::Key_Period, '.', 60, ctrl)}, R::swallow},
        {PlayerKey::playlist, {letterBinding(Qt::Key_P, 'p', 33, ctrlShift)}, R::swallow},
        {PlayerKey::info, {letterBinding(Qt::Key_I, 'i', 31, ctrl)}, R::swallow},
        {PlayerKey::tracks, {letterBinding(Qt::Key_T, 't', 28, ctrlShift)}, R::swallow},
    };
    return table;
}

// Left, Right, Space and Escape are player keys too, so this table has to be tried first while the
// playlist has the focus.
const std::vector<PlayerKeyTable::PlaylistRow>& PlayerKeyTable::playlistRows()
{
    static const std::vector<PlaylistRow> table{
        {PlaylistKey::moveUp, keyBinding(Qt::Key_Up)},       {PlaylistKey::moveDown, keyBinding(Qt::Key_Down)},
        {PlaylistKey::collapse, keyBinding(Qt::Key_Left)},   {PlaylistKey::expand, keyBinding(Qt::Key_Right)},
        {PlaylistKey::activate, keyBinding(Qt::Key_Space)},  {PlaylistKey::close, keyBinding(Qt::Key_Escape)},
    };
    return table;
}

const PlayerKeyTable::Row& PlayerKeyTable::row(PlayerKey action)
{
    return rows().at(static_cast<std::size_t>(action));
}

Qt::KeyboardModifiers PlayerKeyTable::significantModifiers(Qt::KeyboardModifiers modifiers)
{
    return modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier);
}

bool PlayerKeyTable::matches(const PlayerKeyBinding& binding, const QKeyEvent& event)
{
    if (significantModifiers(event.modifiers()) != binding.modifiers)
        return false;
    // On a Cyrillic layout the F key gives a code above 0x7F, so scan code 41 decides. On a Latin
    // layout the typed letter decides, wherever its key sits.
    if (binding.character) {
        const int key = event.key();
        if (key > 0 && key < 0x80)
            return lowerAscii(key) == *binding.character;
        return event.nativeScanCode() == binding.scanCode;
    }
    return event.key() == binding.key;
}

std::optional<PlayerKey> PlayerKeyTable::match(const QKeyEvent& event)
{
    for (const auto& row : rows())
        for (const auto& binding : row.bindings)
            if (matches(binding, event))
                return row.action;
    return std::nullopt;
}

std::optional<PlaylistKey> PlayerKeyTable::matchPlaylist(const QKeyEvent& event)
{
    for (const auto& row : playlistRows())
        if (matches(row.binding, event))
            return row.action;
    return std::nullopt;
}

QKeySequence PlayerKeyTable::sequence(PlayerKey action)
{
    const auto& binding = row(action).bindings.front();
    return QKeySequence(QKeyCombination(binding.modifiers, static_cast<Qt::Key>(binding.key)));
}

QString PlayerKeyTable::displayText(PlayerKey action)
{
    return sequence(action).toString(QKeySequence::NativeText);
}
