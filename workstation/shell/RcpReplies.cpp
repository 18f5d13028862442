/*
 * Holds the texts the server answers with and a check for numeric mode arguments that answers in
 * the same texts. Command handlers send a constant as it stands or fill its numbered placeholders
 * first; list replies put a header constant before their entries and the end line after them. The
 * constants are namespace-scope objects, and C++ leaves the order of initialisation between source
 * files open, so no such object elsewhere may read them while it is being initialised itself.
 */
#include "shell/RcpReplies.h"

namespace workstation::rcp {

const QString greeting = QStringLiteral("RCP_UBO/1.0");
// Also the first line of a longer answer: help sends it ahead of the list header.
const QString ok = QStringLiteral("200 OK");
const QString sumChannelState = QStringLiteral("214 %1 SUMCHANNELSTATE");
// The quotes belong to the format, so an argument that brings its own would come out quoted twice.
// Filled with 3, A and 1 the line reads 212 3 "A" 1 RTCHOICEUNITSTATE.
const QString radioChoiceState = QStringLiteral("212 %1 \"%2\" %3 RTCHOICEUNITSTATE");
const QString radioChannelState = QStringLiteral("213 \"%1\" %2 RTCHANNELSTATE");
const QString commandList = QStringLiteral("290 COMMANDLIST");
const QString ewSignalList = QStringLiteral("291 ELOKALIST");
const QString invalidNameList = QStringLiteral("292 INVALIDNAMELIST");
const QString streamList = QStringLiteral("293 STREAMLIST");
const QString ewQueryList = QStringLiteral("294 QUERYELOKALIST");
const QString ewState = QStringLiteral("227 \"%1\" \"%2\" %3 ELOKASTATE");
// The space at the end is part of the line, as it is in timelineList; trimming it would change
// what clients receive.
const QString eventList = QStringLiteral("295 EVENTLIST ");
const QString ptzPosition = QStringLiteral("289 %1 PTZABSPOSUPDATE");
// The whole text after the code comes from the argument, so a line break in it would split the
// reply into two lines.
const QString serverError = QStringLiteral("500 %1");
const QString timelineList = QStringLiteral("297 \"%1\" TIMELINELIST ");
const QString timelineUpdate = QStringLiteral("288 \"%1\" \"%2\" TIMELINEUPDATE");
// Closes the help list and the invalid-name report alike, so a client can read entries up to this
// line without knowing their number.
const QString endOfList = QStringLiteral("299 ENDOFPARAMETERLIST");
const QString outOfRange = QStringLiteral("401 ARGUMENT OUT OF RANGE");
const QString badArguments = QStringLiteral("402 BAD ARGUMENTS");
// The dispatcher's answer to a word that the command table does not hold. A known word with a
// wrong number of arguments gets badArguments instead.
const QString notAllowed = QStringLiteral("405 COMMAND NOT ALLOWED");
const QString notImplemented = QStringLiteral("410 COMMAND NOT IMPLEMENTED");
const QString notStateValid = QStringLiteral("455 COMMAND NOT STATEVALID");
// The complete answer to KeepAlive; no "200 OK" goes before it.
const QString keepAlive = QStringLiteral("298 KEEPALIVE");
const QString radioVolumeUser = QStringLiteral("252 \"%1\" %2 RTVOLUMEUSER");
const QString announcementVolumeUser = QStringLiteral("253 \"%1\" %2 ANNVOLUMEUSER");

// Written by hand and not derived from the command table, so a new or changed command needs its
// line edited here too. Adjacent literals without a comma between them join into one entry:
// SetUserProfile is written in two pieces but sent as one line.
const QStringList helpText = {
    QStringLiteral("Help"),
    QStringLiteral("KeepAlive"),
    QStringLiteral("Close"),
    QStringLiteral("Terminate"),
    QStringLiteral("SwitchContext <context_id>"),
    QStringLiteral("DeleteAllProfiles"),
    QStringLiteral("SetUserProfile <user_identity> <mmi_language> <announcement_priority> <radio_priority> "
                   "<live_extension> <best_effort_extension>"),
    QStringLiteral("SetRtProfile <status_text> <audiochannel_list> <identity_list> <state_list> <sumchannel_assign>"),
    QStringLiteral("DeleteRtProfile"),
    QStringLiteral("SetAnnouncementProfile <audiochannel_list> <identity_list> <state_list> <sumchannel_assign>"),
    QStringLiteral("DeleteAnnouncementProfile"),
    QStringLiteral("SetAudioProfile <output_device> <volume> <balance> <analog_microamplification> "
                   "<digital_microamplification> <notch_freq> <notch_bandwidth> <notch_amplification> "
                   "<lowpass_state> <highpass_state> <notch_state>"),
    QStringLiteral("SetAudioDialogProfile <display_number> <x> <y> <width> <height> <request_color> <send_color> "
                   "<request_denied_color> <activity_color> <ew_color> <override_color> <incoming_intercom_color> "
                   "<visible> <title> <window_decoration>"),
    QStringLiteral("SetVideoDialogProfile <dialog_id> <x> <y> <width> <height> <dialog_background_color> "
                   "<video_background_color> <video_standby_color> <ptz_color> <live_frame_color> <live_text_color> "
                   "<playback_frame_color> <playback_text_color> <import_frame_color> <import_text_color> <visible> "
                   "<title> <status_visible> <window_decoration> <time_format>"),
    QStringLiteral("DeleteVideoDialogProfile <dialog_id>"),
    QStringLiteral("SetVideoProfile <dialog_id> <channel/group_list>"),
    QStringLiteral("DeleteVideoProfile <dialog_id>"),
    QStringLiteral("SetVolume <output_device> <volume>"),
    QStringLiteral("SetBalance <output_device> <balance>"),
    QStringLiteral("SetNotchFilterFreq <output_device> <frequency>"),
    QStringLiteral("SetFilterState <output_device> <filter_type> <filter_state>"),
    QStringLiteral("SetTimeZone <dtg_timezone_id> <utc_offset>"),
    QStringLiteral("GetStreamList <category 1> <category 2>"),
    QStringLiteral("QueryTimeline <stream_id> <mode>"),
    QStringLiteral("QueryAbsolutePtz <stream_id> <mode>"),
    QStringLiteral("ChooseStream <stream_id> <mute_video> <output_device>"),
    QStringLiteral("ReleaseStream <stream_id> <output_device>"),
    QStringLiteral("DeleteLocalStream <category> <stream_id>"),
    QStringLiteral("ChooseStreamOverview <stream_id_list> <output_device>"),
    QStringLiteral("StreamControl <stream_id> <output_device> <stream_control_command> <stream_control_arguments>"),
    QStringLiteral("ChooseImport <dialog_id> <path> <recursive>"),
    QStringLiteral("ReleaseImport <dialog_id>"),
    QStringLiteral("GetEloKaList <audiochannel_id>"),
    QStringLiteral("QueryEloKa <mode>"),
    QStringLiteral("ChooseEloKa <stream_id> <audiochannel_id> <mode>"),
    QStringLiteral("ReleaseEloKa <audiochannel_id>"),
    QStringLiteral("QueryEventState <regex_filter> <mode>"),
    QStringLiteral("SetScript <script_id> <category> <output_device> <script>"),
    QStringLiteral("ReleaseScript <script_id> <output_device>"),
    QStringLiteral("ScriptControl <script_id> <output_device> <script_control_command> <script_control_arguments>"),
    QStringLiteral("RecordControl <stream_id> <record_control_command> <record_control_arguments>"),
    QStringLiteral("DeviceControl <device_id> <device_control_command> <device_control_arguments>"),
    QStringLiteral("SetStreamOverlayText <stream_id> <stream_template> <encoding> <text>"),
};

QString checkMode(const QString& text, int maximum, int* mode)
{
    // Within this function the name hides the reply constant ok.
    bool ok = false;
    *mode = text.toInt(&ok);
    // toInt also fails on a number too large for an int, so "99999999999" is answered with 402 and
    // not 401. *mode is 0 then.
    if (!ok)
        return badArguments;
    // Both ends are allowed: with maximum 2, the modes 0, 1 and 2 pass and "3" gets 401. *mode
    // already holds the refused number, so a caller must look at the returned text before using
    // it.
    if (*mode < 0 || *mode > maximum)
        return outOfRange;
    // A null QString counts as empty, which is how callers recognise a good mode.
    return QString();
}

} // namespace workstation::rcp
