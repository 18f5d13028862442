// The command table of the remote-control protocol, one row per command in the protocol's order.
// A family of commands adds its handlers in a source file of its own and puts them into its rows.
#include "shell/SessionManager.h"

#include <QHash>

#include <initializer_list>

namespace workstation {

namespace {

// Packs the allowed argument counts into a mask in which bit n stands for n arguments: counts({ 2,
// 4 }) gives 4 + 16 = 20, and counts({ 0 }) gives 1. One row can so allow separate counts, which a
// minimum and a maximum could not express. Each count must lie between 0 and 63, the bits a
// quint64 has.
constexpr quint64 counts(std::initializer_list<int> allowed)
{
    quint64 bits = 0;
    // The one is widened to quint64 before the shift, as an int has too few bits for the higher
    // counts. Naming a count twice changes nothing.
    for (const int n : allowed)
        bits |= quint64(1) << n;
    return bits;
}

} // namespace

// Built on the first call and kept until the program ends. findCommand holds pointers into the
// vector, so the rows must stay unchanged once built.
const std::vector<RcpCommandRow>& SessionManager::commandTable()
{
    using S = SessionManager;
    // A row holds the word, the allowed counts, a number that is -1 except for SetScript, and the
    // handler. Handlers with AnyCount that need a certain number, such as setUserProfile, test
    // args.size() themselves. switchContext reads args[0] untested, so its row must not allow zero
    // arguments.
    static const std::vector<RcpCommandRow> rows = {
        { "help", AnyCount, -1, &S::help },
        { "KeepAlive", AnyCount, -1, &S::keepAlive },
        { "Close", AnyCount, -1, &S::closeClient },
        { "SetUserProfile", AnyCount, -1, &S::setUserProfile },
        { "SwitchContext", counts({ 1 }), -1, &S::switchContext },
        { "DeleteAllProfiles", counts({ 0 }), -1, &S::deleteAllProfiles },
        { "SetRtProfile", AnyCount, -1, &S::setRtProfile },
        { "DeleteRtProfile", AnyCount, -1, &S::deleteRtProfile },
        { "SetVideoProfile", counts({ 2 }), -1, &S::setVideoProfileCommand },
        { "DeleteVideoProfile", counts({ 1 }), -1, &S::deleteVideoProfileCommand },
        { "SetVideoDialogProfile", counts({ 21 }), -1, &S::setVideoDialogProfileCommand },
        { "DeleteVideoDialogProfile", counts({ 1 }), -1, &S::deleteVideoDialogProfileCommand },
        { "SetTimeZone", counts({ 2 }), -1, &S::setTimeZoneCommand },
        { "SetAnnouncementProfile", AnyCount, -1, &S::setAnnouncementProfile },
        { "DeleteAnnouncementProfile", AnyCount, -1, &S::deleteAnnouncementProfile },
        { "SetAudioProfile", AnyCount, -1, &S::setAudioProfile },
        { "SetAudioDialogProfile", counts({ 15 }), -1, &S::setAudioDialogProfileCommand },
        { "SetVolume", AnyCount, -1, &S::setVolume },
        { "SetBalance", AnyCount, -1, &S::setBalance },
        { "SetNotchFilterFreq", AnyCount, -1, &S::setNotchFilterFreq },
        { "SetFilterState", AnyCount, -1, &S::setFilterState },
        { "GetStreamList", counts({ 2 }), -1, &S::getStreamListCommand },
        { "QueryTimeline", counts({ 2, 4 }), -1, &S::queryTimelineCommand },
        { "QueryAbsolutePtz", counts({ 2 }), -1, &S::queryAbsolutePtzCommand },
        { "ChooseStream", counts({ 3 }), -1, &S::chooseStreamCommand },
        { "ReleaseStream", counts({ 2 }), -1, &S::releaseStreamCommand },
        { "DeleteLocalStream", counts({ 1 }), -1, &S::deleteLocalStreamCommand },
        { "ChooseStreamOverview", counts({ 3 }), -1, &S::chooseStreamOverviewCommand },
        { "StreamControl", AnyCount, -1, &S::streamControlCommand },
        { "ChooseImport", counts({ 3 }), -1, &S::chooseImportCommand },
        { "ReleaseImport", counts({ 1 }), -1, &S::releaseImportCommand },
        { "GetEloKaList", counts({ 0, 1 }), -1, &S::getEloKaListCommand },
        { "QueryEloKa", counts({ 1 }), -1, &S::queryEloKaCommand },
        { "ChooseEloKa", counts({ 2, 3 }), -1, &S::chooseEloKaCommand },
        { "ReleaseEloKa", counts({ 1 }), -1, &S::releaseEloKaCommand },
        { "QueryEventState", counts({ 2 }), -1, &S::queryEventStateCommand },
        { "SetScript", AnyCount, 3, &S::setScriptCommand },
        { "ReleaseScript", counts({ 2 }), -1, &S::releaseScriptCommand },
        { "ScriptControl", AnyCount, -1, &S::scriptControlCommand },
        { "RecordControl", AnyCount, -1, &S::recordControlCommand },
        { "DeviceControl", AnyCount, -1, &S::deviceControlCommand },
        { "Terminate", AnyCount, -1, &S::terminate },
        { "SetStreamOverlayText", counts({ 4 }), -1, &S::setStreamOverlayTextCommand },
        { "defineStreamNameMapping", AnyCount, -1, &S::defineStreamNameMappingCommand },
        { "resetStreamNameMapping", counts({ 1 }), -1, &S::resetStreamNameMappingCommand },
    };
    return rows;
}

// Finds a row whatever the case of the word: "keepalive" finds "KeepAlive". An unknown word gives
// nullptr, which the caller has to test. The row belongs to the table and must not be deleted.
const RcpCommandRow* SessionManager::findCommand(const QString& word)
{
    // The index is filled once, on the first lookup, so the order of the rows has no effect on
    // finding them. Two words that differ only in case would share a key, and the later row would
    // win.
    static const QHash<QString, const RcpCommandRow*> byWord = [] {
        QHash<QString, const RcpCommandRow*> index;
        // The loop variable has to stay a reference: its address is stored, and that of a copy
        // would dangle after each pass.
        for (const RcpCommandRow& row : commandTable())
            index.insert(QString::fromLatin1(row.word).toCaseFolded(), &row);
        return index;
    }();
    // The word is folded just as the keys were; both sides must use the same folding or nothing
    // matches.
    return byWord.value(word.toCaseFolded(), nullptr);
}

} // namespace workstation
