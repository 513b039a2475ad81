// kestrin-session-manager: the smallest X session manager a test needs to
// end a desktop session around a real program, as a desktop's session
// manager does at log-out (XSMP, the X Session Management Protocol).
//
// It listens on a local ICE socket only and prints, as its first line,
//   SESSION_MANAGER=<address>
// for the client's environment. Then it reports each event on a line of
// its own ("registered <id>", "save-yourself-done <id>", "die-sent <id>",
// "closed <id>") and takes commands on standard input, one a line:
//   checkpoint  a save without shutdown (what a session checkpoint sends),
//               ended by "save-complete" to each client
//   logout      a save with shutdown, then the die message to each client
//               once all have answered (what ending the session sends)
// Every client gets the initial save a session manager sends a new client.
// It ends when standard input closes.
//
// Usage: kestrin-session-manager

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" int _IceTransNoListen(const char* protocol);

namespace {

struct Client {
    SmsConn connection = nullptr;
    IceConn ice = nullptr;
    std::string id;
    bool saving = false;
};

std::map<SmsConn, Client> clients;
std::vector<IceConn> connections;
enum class Pending { none, checkpoint, logout };
Pending pending = Pending::none;

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The initial save is local; a checkpoint and a log-out save both the
// client's state and its data (commitDataRequest in Qt).
void saveYourself(Client& client, int type, bool shutdown)
{
    client.saving = true;
    SmsSaveYourself(client.connection, type, shutdown ? True : False, SmInteractStyleNone, False);
}

void finishPendingIfAnswered()
{
    for (const auto& [connection, client] : clients)
        if (client.saving)
            return;
    const Pending done = pending;
    pending = Pending::none;
    for (auto& [connection, client] : clients) {
        if (done == Pending::checkpoint) {
            SmsSaveComplete(connection);
        } else if (done == Pending::logout) {
            SmsDie(connection);
            say("die-sent " + client.id);
        }
    }
}

Status registerClient(SmsConn connection, SmPointer, char* previousId)
{
    char* id = previousId ? previousId : SmsGenerateClientID(connection);
    if (!id)
        return 0;
    clients[connection].id = id;
    SmsRegisterClientReply(connection, id);
    say("registered " + clients[connection].id);
    if (!previousId)
        saveYourself(clients[connection], SmSaveLocal, false); // the initial save of a new client
    std::free(id);
    return 1;
}

void interactRequest(SmsConn connection, SmPointer, int) { SmsInteract(connection); }
void interactDone(SmsConn, SmPointer, Bool) {}
void saveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}
void phase2Request(SmsConn connection, SmPointer) { SmsSaveYourselfPhase2(connection); }

void saveYourselfDone(SmsConn connection, SmPointer, Bool success)
{
    Client& client = clients[connection];
    client.saving = false;
    say("save-yourself-done " + client.id + (success ? " success" : " failure"));
    if (pending != Pending::none)
        finishPendingIfAnswered();
}

void closeConnection(SmsConn connection, SmPointer, int count, char** reasons)
{
    say("closed " + clients[connection].id);
    SmFreeReasons(count, reasons);
    IceConn ice = SmsGetIceConnection(connection);
    clients.erase(connection);
    SmsCleanUp(connection);
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
    std::erase(connections, ice);
}

void setProperties(SmsConn, SmPointer, int count, SmProp** properties)
{
    for (int i = 0; i < count; ++i)
        SmFreeProperty(properties[i]);
    std::free(properties);
}
void deleteProperties(SmsConn, SmPointer, int count, char** names)
{
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    std::free(names);
}
void getProperties(SmsConn connection, SmPointer) { SmsReturnProperties(connection, 0, nullptr); }

Status newClient(SmsConn connection, SmPointer, unsigned long* mask, SmsCallbacks* callbacks, char**)
{
    clients[connection].connection = connection;
    *mask = 0;
    callbacks->register_client.callback = registerClient;
    callbacks->interact_request.callback = interactRequest;
    callbacks->interact_done.callback = interactDone;
    callbacks->save_yourself_request.callback = saveYourselfRequest;
    callbacks->save_yourself_phase2_request.callback = phase2Request;
    callbacks->save_yourself_done.callback = saveYourselfDone;
    callbacks->close_connection.callback = closeConnection;
    callbacks->set_properties.callback = setProperties;
    callbacks->delete_properties.callback = deleteProperties;
    callbacks->get_properties.callback = getProperties;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask
        | SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask
        | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask
        | SmsGetPropertiesProcMask;
    return 1;
}

Bool anyLocalHost(char*) { return True; }

void command(const std::string& line)
{
    const bool logout = line == "logout";
    if (!logout && line != "checkpoint") {
        say("unknown command " + line);
        return;
    }
    pending = logout ? Pending::logout : Pending::checkpoint;
    for (auto& [connection, client] : clients)
        saveYourself(client, SmSaveBoth, logout);
    finishPendingIfAnswered();
}

} // namespace

int main()
{
    char error[256] = {};
    if (!SmsInitialize("kestrin-session-manager", "1", newClient, nullptr, anyLocalHost, sizeof error, error)) {
        std::fprintf(stderr, "SmsInitialize: %s\n", error);
        return 1;
    }
    // A local socket only: nothing listens on the network.
    _IceTransNoListen("tcp");
    _IceTransNoListen("inet");
    _IceTransNoListen("inet6");
    int count = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error) || count == 0) {
        std::fprintf(stderr, "IceListenForConnections: %s\n", error);
        return 1;
    }
    for (int i = 0; i < count; ++i)
        IceSetHostBasedAuthProc(listeners[i], anyLocalHost);
    char* address = IceComposeNetworkIdList(count, listeners);
    say(std::string("SESSION_MANAGER=") + address);
    std::free(address);

    std::string input;
    for (;;) {
        const std::vector<IceConn> open = connections;
        std::vector<pollfd> fds;
        fds.push_back({STDIN_FILENO, POLLIN, 0});
        for (int i = 0; i < count; ++i)
            fds.push_back({IceGetListenConnectionNumber(listeners[i]), POLLIN, 0});
        for (IceConn ice : open)
            fds.push_back({IceConnectionNumber(ice), POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buffer[256];
            const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0)
                break;
            input.append(buffer, std::size_t(got));
            for (std::size_t end; (end = input.find('\n')) != std::string::npos; input.erase(0, end + 1))
                command(input.substr(0, end));
        }
        for (int i = 0; i < count; ++i) {
            if (!(fds[1 + i].revents & POLLIN))
                continue;
            IceAcceptStatus status;
            IceConn ice = IceAcceptConnection(listeners[i], &status);
            if (!ice)
                continue;
            IceConnectStatus state;
            while ((state = IceConnectionStatus(ice)) == IceConnectPending)
                IceProcessMessages(ice, nullptr, nullptr);
            if (state == IceConnectAccepted)
                connections.push_back(ice);
            else
                IceCloseConnection(ice);
        }
        for (std::size_t i = 0; i < open.size(); ++i) {
            if (!(fds[1 + count + i].revents & (POLLIN | POLLHUP))
                || std::find(connections.begin(), connections.end(), open[i]) == connections.end())
                continue;
            if (IceProcessMessages(open[i], nullptr, nullptr) == IceProcessMessagesIOError) {
                for (auto it = clients.begin(); it != clients.end(); ++it) {
                    if (SmsGetIceConnection(it->first) == open[i]) {
                        say("closed " + it->second.id);
                        SmsCleanUp(it->first);
                        clients.erase(it);
                        break;
                    }
                }
                IceSetShutdownNegotiation(open[i], False);
                IceCloseConnection(open[i]);
                std::erase(connections, open[i]);
            }
        }
    }
    IceFreeListenObjs(count, listeners);
    return 0;
}
