/*
 * Builds the expected help answer, a table of argument counts to be refused, and command lines
 * with placeholder arguments. The functions keep no state and need no order of calls; each returns
 * a fresh value. A row from refusedCounts() holds the two parameters that commandLine() takes, so
 * a caller can turn every row into a line to send. The help text is independent of both, and
 * changing it changes neither the table nor the lines.
 */
#pragma once

#include <QByteArray>
#include <QList>

// The fixed remote-control lines as a supervisor reads them, written out here apart from the
// program's own tables.
namespace RemoteControlLines {

// Returns the whole multi-line answer as one byte array: status line, list header, one line per
// command in array order, then the end marker. Order, spacing and spelling all count when the
// result is compared byte for byte.
inline QByteArray helpReply()
{
    // Adjacent literals without a comma join into one entry, as in SetUserProfile, whose two
    // pieces form a single line. A comma lost between two commands would silently merge them the
    // same way.
    const char* const commands[] = {
        "Help",
        "KeepAlive",
        "Close",
        "Terminate",
        "SwitchContext <context_id>",
        "DeleteAllProfiles",
        "SetUserProfile <user_identity> <mmi_language> <announcement_priority> <radio_priority> <live_extension> "
        "<best_effort_extension>",
        "SetRtProfile <status_text> <audiochannel_list> <identity_list> <state_list> <sumchannel_assign>",
        "DeleteRtProfile",
        "SetAnnouncementProfile <audiochannel_list> <identity_list> <state_list> <sumchannel_assign>",
        "DeleteAnnouncementProfile",
        "SetAudioProfile <output_device> <volume> <balance> <analog_microamplification> <digital_microamplification> "
        "<notch_freq> <notch_bandwidth> <notch_amplification> <lowpass_state> <highpass_state> <notch_state>",
        "SetAudioDialogProfile <display_number> <x> <y> <width> <height> <request_color> <send_color> "
        "<request_denied_color> <activity_color> <ew_color> <override_color> <incoming_intercom_color> <visible> "
        "<title> <window_decoration>",
        "SetVideoDialogProfile <dialog_id> <x> <y> <width> <height> <dialog_background_color> <video_background_color> "
        "<video_standby_color> <ptz_color> <live_frame_color> <live_text_color> <playback_frame_color> "
        "<playback_text_color> <import_frame_color> <import_text_color> <visible> <title> <status_visible> "
        "<window_decoration> <time_format>",
        "DeleteVideoDialogProfile <dialog_id>",
        "SetVideoProfile <dialog_id> <channel/group_list>",
        "DeleteVideoProfile <dialog_id>",
        "SetVolume <output_device> <volume>",
        "SetBalance <output_device> <balance>",
        "SetNotchFilterFreq <output_device> <frequency>",
        "SetFilterState <output_device> <filter_type> <filter_state>",
        "SetTimeZone <dtg_timezone_id> <utc_offset>",
        "GetStreamList <category 1> <category 2>",
        "QueryTimeline <stream_id> <mode>",
        "QueryAbsolutePtz <stream_id> <mode>",
        "ChooseStream <stream_id> <mute_video> <output_device>",
        "ReleaseStream <stream_id> <output_device>",
        "DeleteLocalStream <category> <stream_id>",
        "ChooseStreamOverview <stream_id_list> <output_device>",
        "StreamControl <stream_id> <output_device> <stream_control_command> <stream_control_arguments>",
        "ChooseImport <dialog_id> <path> <recursive>",
        "ReleaseImport <dialog_id>",
        "GetEloKaList <audiochannel_id>",
        "QueryEloKa <mode>",
        "ChooseEloKa <stream_id> <audiochannel_id> <mode>",
        "ReleaseEloKa <audiochannel_id>",
        "QueryEventState <regex_filter> <mode>",
        "SetScript <script_id> <category> <output_device> <script>",
        "ReleaseScript <script_id> <output_device>",
        "ScriptControl <script_id> <output_device> <script_control_command> <script_control_arguments>",
        "RecordControl <stream_id> <record_control_command> <record_control_arguments>",
        "DeviceControl <device_id> <device_control_command> <device_control_arguments>",
        "SetStreamOverlayText <stream_id> <stream_template> <encoding> <text>",
    };
    QByteArray reply = "200 OK\n290 COMMANDLIST\n";
    // The conversion to QByteArray is needed: adding '\n' to a bare const char* would move the
    // pointer instead of appending a character.
    for (const char* command : commands)
        reply += QByteArray(command) + '\n';
    // Only this last line ends in CR LF; the lines before it end in a bare LF.
    return reply + "299 ENDOFPARAMETERLIST\r\n";
}

// A count that the dispatcher refuses with 402 before the command's handler runs.
struct CommandRow
{
    // Points to a string literal, so rows can be copied freely and nothing has to be released.
    const char* word;
    // Number of arguments after the command word; 0 stands for the bare word.
    int refused;
};

inline QList<CommandRow> refusedCounts()
{
    // A word may have several rows: ChooseEloKa is listed with 1 and with 4, one count on either
    // side of the three parameters in its help line. A word need not occur in helpReply() either,
    // as resetStreamNameMapping shows.
    return {
        { "SwitchContext", 0 }, { "DeleteAllProfiles", 1 }, { "QueryTimeline", 3 }, { "QueryAbsolutePtz", 1 },
        { "DeleteLocalStream", 2 }, { "ChooseImport", 2 }, { "ReleaseImport", 0 }, { "GetEloKaList", 2 },
        { "QueryEloKa", 0 }, { "ChooseEloKa", 1 }, { "ChooseEloKa", 4 }, { "ReleaseEloKa", 2 },
        { "QueryEventState", 3 }, { "SetVideoProfile", 1 }, { "DeleteVideoProfile", 2 },
        { "SetVideoDialogProfile", 20 }, { "DeleteVideoDialogProfile", 0 }, { "SetTimeZone", 3 },
        { "SetAudioDialogProfile", 14 }, { "GetStreamList", 1 }, { "ChooseStream", 2 }, { "ReleaseStream", 3 },
        { "ChooseStreamOverview", 2 }, { "ReleaseScript", 1 }, { "SetStreamOverlayText", 5 },
        { "resetStreamNameMapping", 0 },
    };
}

// The line "<word> a1 a2 ..." with count arguments.
inline QByteArray commandLine(const char* word, int count)
{
    QByteArray line(word);
    // Numbering starts at 1, so "ChooseEloKa" with 4 gives "ChooseEloKa a1 a2 a3 a4", and a count
    // of 0 leaves the word alone.
    for (int i = 1; i <= count; ++i)
        line += " a" + QByteArray::number(i);
    // No line ending is added; that is left to whoever sends the line.
    return line;
}

} // namespace RemoteControlLines
