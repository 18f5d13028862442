#!/usr/bin/env python3
"""A fake ONVIF camera for the tests, written with Python's standard library only, so that the
client is never checked against its own HTTP or XML code.

Start
    fake_camera.py [--host 127.0.0.1] [--port N]... [--discovery] [--dump-replies DIR [--variant V]]
    --port      an HTTP/1.1 keep-alive listener (repeatable; 0 or none: one free port)
    --discovery the WS-Discovery responder on UDP 3702 (group 239.255.255.250 joined on lo); it
                refuses to start unless /proc/self/ns/net differs from /proc/1/ns/net (where that
                link cannot be read: unless loopback is the namespace's only interface); it answers
                from --host (port 3702), and its default XAddrs name --host and the first port
    --dump-replies  writes every canned reply envelope to DIR/<name>.xml and exits; with --variant
                V (0: SOAP-ENV prefixes, 1: env and a service prefix, 2: s and a default namespace)
                every reply uses that prefix set instead of the one its operation name picks;
                --variant all writes each set into DIR/0, DIR/1 and DIR/2
The first line on standard output is {"ready": true, "ports": [...]}, or {"ready": false,
"error": "..."} followed by exit code 1.

Control: one JSON object per line on standard input, one JSON line back on standard output.
    {"cmd": "op", "name": OP, <knobs>}   knobs of operation OP: its local name ("GetNodes"), a
        namespace-qualified name ("ver20/ptz/wsdl/GetNodes") or "*" for all; the most specific
        wins. Knobs: delay (seconds before anything else), close (close without an answer the next
        n times), reset (reset the connection the next n times), hang (take the next n requests
        and never answer them), status with fault (subcode such
        as "ter:NotAuthorized") and reason, digest (true: HTTP Digest challenge), auth (true or
        false: UsernameToken required; default: every operation but GetSystemDateAndTime), body
        (XML put into the answer's Body instead of the canned content), basic (true: an HTTP Basic
        challenge unless the request carries Basic credentials), raw (the whole HTTP body
        sent as is, with status when given, else 200), times (with status: refuse only the next n
        requests), pad (that many blanks after the answer's envelope, written a MiB at a time),
        framing with pad ("length", the default; "chunked"; "close": no length, the connection
        closed after the body), clear (true: forget the knobs of OP).
    {"cmd": "users", "users": {"name": "password"}}   accounts for WS-Security and Digest
    {"cmd": "relays", "relays": [token, ...]}   the relay outputs, all inactive
    {"cmd": "clock", "skew": s}, {"cmd": "clock", "set": "2010-09-16T07:50:45Z"},
    {"cmd": "clock", "speed": x}, {"cmd": "clock", "window": s}   the camera clock (real UTC plus
        skew, or a set time running on from now, at speed x); UsernameToken Created must lie
        within the window (default 10 s); subscriptions end and pull timeouts pass on this clock
    {"cmd": "log", "since": n}   request log entries n.. (conn, peer_port, local_port, line,
        headers, body, op, auth verdicts, answer) and the count of all entries
    {"cmd": "event", "topic": T, "source": [[name, value]], "data": [[name, value]],
        "operation": "Changed", "utc": optional, "subscription": optional id}   queues an event
        to the pull points
    {"cmd": "subscription_query", "query": "a=1&b=2&Idx=%d"}   the query of new subscription
        addresses (%d: the subscription id); "base": "http://host:port" puts new subscription
        addresses there instead of on this camera (a subscription manager elsewhere)
    {"cmd": "subscriptions"}   the subscriptions with address, kind, consumer, terminated
    {"cmd": "notify", "subscription": id, <event fields>}   POSTs a Notify to a push consumer;
        "path" posts to another path than the consumer's, "bind" from that local address;
        answers and records {"status", "reason", "headers", "body"}
    {"cmd": "probe_match", "xaddrs": X, "scopes": S, "types": T} or {"cmd": "probe_match",
        "raw": text}   what a Probe is answered with; "delay": seconds before each answer
    {"cmd": "discovery_log"}   the Probes received
    {"cmd": "state"}   relays, presets, position and imaging settings as the requests left them
    {"cmd": "quit"}
"""

import argparse
import base64
import binascii
import datetime
import hashlib
import http.client
import http.server
import json
import os
import re
import secrets
import socket
import socketserver
import struct
import sys
import threading
import time
import urllib.parse
import uuid
import xml.etree.ElementTree as ET

NS = {
    "env": "http://www.w3.org/2003/05/soap-envelope",
    "wsa": "http://www.w3.org/2005/08/addressing",
    "tt": "http://www.onvif.org/ver10/schema",
    "ter": "http://www.onvif.org/ver10/error",
    "wsnt": "http://docs.oasis-open.org/wsn/b-2",
    "wstop": "http://docs.oasis-open.org/wsn/t-1",
    "tns1": "http://www.onvif.org/ver10/topics",
    "wsse": "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd",
    "wsu": "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd",
    "fk": "urn:zol:fake-camera",
    "d": "http://schemas.xmlsoap.org/ws/2005/04/discovery",
    "wsa04": "http://schemas.xmlsoap.org/ws/2004/08/addressing",
    "dn": "http://www.onvif.org/ver10/network/wsdl",
}
ONVIF = "http://www.onvif.org/"
SERVICES = {
    # namespace path: (usual prefix, service path)
    "ver10/device/wsdl": ("tds", "/onvif/device_service"),
    "ver10/deviceio/wsdl": ("tmd", "/onvif/deviceio_service"),
    "ver10/media/wsdl": ("trt", "/onvif/media_service"),
    "ver20/media/wsdl": ("tr2", "/onvif/media2_service"),
    "ver10/ptz/wsdl": ("tptz", "/onvif/ptz_service"),
    "ver20/ptz/wsdl": ("tptz", "/onvif/ptz_service"),
    "ver10/imaging/wsdl": ("timg", "/onvif/imaging_service"),
    "ver20/imaging/wsdl": ("timg", "/onvif/imaging_service"),
    "ver10/events/wsdl": ("tev", "/onvif/events_service"),
}
WSNT_ACTIONS = {
    "Subscribe": "http://docs.oasis-open.org/wsn/bw-2/NotificationProducer/SubscribeRequest",
    "Renew": "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewRequest",
    "Unsubscribe": "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeRequest",
}
EVENT_ACTIONS = {
    "GetEventProperties": "EventPortType/GetEventPropertiesRequest",
    "CreatePullPointSubscription": "EventPortType/CreatePullPointSubscriptionRequest",
    "PullMessages": "PullPointSubscription/PullMessagesRequest",
}
NOTIFY_ACTION = "http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify"
DIGEST_REALM = "fake-camera"

# Prefix sets: each answer uses one, chosen by its operation name, so that clients meet
# prefixed, renamed and default-namespace forms. "svc" empty means the default namespace.
VARIANTS = [
    {"env": "SOAP-ENV", "svc": None, "tt": "tt", "wsa": "wsa", "wsnt": "wsnt"},
    {"env": "env", "svc": "ns1", "tt": "ns2", "wsa": "a", "wsnt": "b2"},
    {"env": "s", "svc": "", "tt": "sch", "wsa": "wsa5", "wsnt": "n"},
]


def xml_escape(text):
    return (str(text).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def fmt_time(t):
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def parse_time(text):
    m = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(\.\d+)?(Z|[+-]\d\d:\d\d)?", text.strip())
    if not m:
        return None
    dt = datetime.datetime(*[int(g) for g in m.groups()[:6]], tzinfo=datetime.timezone.utc)
    value = dt.timestamp() + (float(m.group(7)) if m.group(7) else 0.0)
    if m.group(8) and m.group(8) != "Z":
        sign = 1 if m.group(8)[0] == "+" else -1
        value -= sign * (int(m.group(8)[1:3]) * 3600 + int(m.group(8)[4:6]) * 60)
    return value


def parse_duration(text):
    m = re.fullmatch(r"P(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+(?:\.\d+)?)S)?)?", text.strip())
    if not m or text.strip() in ("P", "PT"):
        return None
    d, h, mi, s = m.groups()
    return int(d or 0) * 86400 + int(h or 0) * 3600 + int(mi or 0) * 60 + float(s or 0)


class Clock:
    """The camera clock: real UTC plus skew, or a set time running on, at a speed."""

    def __init__(self):
        self.anchor_real = time.monotonic()
        self.anchor_fake = time.time()
        self.speed = 1.0
        self.window = 10.0

    def now(self):
        return self.anchor_fake + (time.monotonic() - self.anchor_real) * self.speed

    def _reanchor(self, fake):
        self.anchor_real = time.monotonic()
        self.anchor_fake = fake

    def apply(self, cmd):
        if "skew" in cmd:
            self._reanchor(time.time() + float(cmd["skew"]))
        if "set" in cmd:
            value = parse_time(cmd["set"])
            if value is None:
                raise ValueError("bad time")
            self._reanchor(value)
        if "speed" in cmd:
            self._reanchor(self.now())
            self.speed = float(cmd["speed"])
        if "window" in cmd:
            self.window = float(cmd["window"])

    def real_seconds(self, fake_seconds):
        return fake_seconds / self.speed if self.speed > 0 else fake_seconds


class Subscription:
    def __init__(self, sid, kind, address, termination, consumer=None):
        self.id = sid
        self.kind = kind
        self.address = address
        self.termination = termination
        self.consumer = consumer
        self.queue = []
        self.unsubscribed = False


class Camera:
    def __init__(self):
        self.lock = threading.Condition()
        self.clock = Clock()
        self.users = {"admin": "admin"}
        self.knobs = {}
        self.log = []
        self.conn_counter = 0
        self.subscriptions = {}
        self.next_subscription = 1
        self.digest_nonces = set()
        self.probe_match = None
        self.discovery_log = []
        self.notifications = []
        self.ports = []
        self.relays = {"R1": "inactive", "R2": "inactive"}
        self.presets = [["1", "Home"], ["2", "Gate"]]
        self.position = [0.5, -0.25, 0.1]
        self.imaging = {}
        # The query of new subscription addresses; %d is the subscription id.
        self.subscription_query = "Idx=%d"
        self.subscription_base = None

    # -- knobs

    def knobs_for(self, ns_path, op):
        merged = dict(self.knobs.get("*", {}))
        merged.update(self.knobs.get(op, {}))
        merged.update(self.knobs.get(ns_path + "/" + op, {}))
        return merged

    def take_count(self, ns_path, op, knob):
        """Uses up one of the close or reset counts of the most specific key that has one."""
        for key in (ns_path + "/" + op, op, "*"):
            entry = self.knobs.get(key, {})
            if entry.get(knob, 0) > 0:
                entry[knob] -= 1
                return True
        return False

    # -- control

    def control(self, cmd):
        name = cmd.get("cmd")
        with self.lock:
            if name == "op":
                key = cmd["name"]
                if cmd.get("clear"):
                    self.knobs.pop(key, None)
                else:
                    entry = self.knobs.setdefault(key, {})
                    entry.update({k: v for k, v in cmd.items() if k not in ("cmd", "name")})
                return {"ok": True}
            if name == "relays":
                self.relays = {token: "inactive" for token in cmd["relays"]}
                return {"ok": True}
            if name == "users":
                self.users = dict(cmd["users"])
                return {"ok": True}
            if name == "clock":
                self.clock.apply(cmd)
                return {"ok": True, "now": fmt_time(self.clock.now())}
            if name == "log":
                return {"ok": True, "entries": self.log[int(cmd.get("since", 0)):], "count": len(self.log)}
            if name == "event":
                self.queue_event(cmd)
                self.lock.notify_all()
                return {"ok": True}
            if name == "subscriptions":
                now = self.clock.now()
                return {"ok": True, "subscriptions": [
                    {"id": s.id, "kind": s.kind, "address": s.address, "consumer": s.consumer,
                     "terminated": s.unsubscribed or now >= s.termination,
                     "termination": fmt_time(s.termination)} for s in self.subscriptions.values()]}
            if name == "subscription_query":
                self.subscription_query = cmd["query"]
                self.subscription_base = cmd.get("base")
                return {"ok": True}
            if name == "probe_match":
                self.probe_match = {k: v for k, v in cmd.items() if k != "cmd"}
                return {"ok": True}
            if name == "discovery_log":
                return {"ok": True, "probes": list(self.discovery_log)}
            if name == "state":
                return {"ok": True, "relays": self.relays, "presets": self.presets,
                        "position": self.position, "imaging": self.imaging}
        if name == "notify":
            return self.notify(cmd)
        return {"ok": False, "error": "unknown command"}

    def queue_event(self, cmd):
        message = notification_message(cmd, self.clock.now())
        for sub in self.subscriptions.values():
            if sub.kind == "pull" and cmd.get("subscription") in (None, sub.id):
                sub.queue.append(message)

    def notify(self, cmd):
        with self.lock:
            sub = self.subscriptions.get(cmd.get("subscription"))
            if sub is None or sub.kind != "push":
                return {"ok": False, "error": "no push subscription"}
            message = notification_message(cmd, self.clock.now(), sub.address)
            consumer = sub.consumer
        header = ('<{wsa}:Action>%s</{wsa}:Action><{wsa}:To>%s</{wsa}:To>'
                  % (NOTIFY_ACTION, xml_escape(consumer)))
        body = "<{wsnt}:Notify>" + message + "</{wsnt}:Notify>"
        envelope = render_envelope(VARIANTS[0], "ver10/events/wsdl", header, body)
        url = urllib.parse.urlsplit(consumer)
        target = url.path or "/"
        if url.query:
            target += "?" + url.query
        # A test may post to another path or from another local address than the consumer's.
        target = cmd.get("path", target)
        source = (cmd["bind"], 0) if cmd.get("bind") else None
        try:
            conn = http.client.HTTPConnection(url.hostname, url.port or 80, timeout=10, source_address=source)
            conn.request("POST", target, envelope.encode("utf-8"), {
                "Content-Type": 'application/soap+xml; charset=utf-8; action="%s"' % NOTIFY_ACTION})
            response = conn.getresponse()
            answer = {"status": response.status, "reason": response.reason,
                      "headers": response.getheaders(), "body": response.read().decode("utf-8", "replace")}
            conn.close()
        except (OSError, http.client.HTTPException) as e:
            answer = {"status": 0, "error": "%s: %s" % (type(e).__name__, e)}
        with self.lock:
            self.notifications.append(answer)
        answer["ok"] = True
        return answer


def notification_message(cmd, now, subscription_address=None):
    if "raw" in cmd:
        return cmd["raw"]
    topic = cmd.get("topic", "tns1:RuleEngine/CellMotionDetector/Motion")
    items = lambda pairs: "".join('<{tt}:SimpleItem Name="%s" Value="%s"/>' % (xml_escape(n), xml_escape(v))
                                  for n, v in pairs)
    reference = ""
    if subscription_address:
        reference = ("<{wsnt}:SubscriptionReference><{wsa}:Address>%s</{wsa}:Address>"
                     "</{wsnt}:SubscriptionReference>" % xml_escape(subscription_address))
    return ('<{wsnt}:NotificationMessage>%s<{wsnt}:Topic Dialect="http://www.onvif.org/ver10/tev/'
            'topicExpression/ConcreteSet">%s</{wsnt}:Topic><{wsnt}:Message><{tt}:Message UtcTime="%s" '
            'PropertyOperation="%s"><{tt}:Source>%s</{tt}:Source><{tt}:Data>%s</{tt}:Data></{tt}:Message>'
            '</{wsnt}:Message></{wsnt}:NotificationMessage>'
            % (reference, xml_escape(topic), xml_escape(cmd.get("utc", fmt_time(now))),
               xml_escape(cmd.get("operation", "Changed")),
               items(cmd.get("source", [["VideoSourceConfigurationToken", "VSC1"]])),
               items(cmd.get("data", [["IsMotion", "true"]]))))


# -- envelopes

def variant_for(op):
    return VARIANTS[binascii.crc32(op.encode()) % len(VARIANTS)]


def render_envelope(variant, ns_path, header, body):
    """header and body use {env} {svc} {tt} {wsa} {wsnt} for their prefixes."""
    svc_ns = ONVIF + ns_path if ns_path in SERVICES else NS["wsnt"]
    svc = variant["svc"]
    if svc is None:
        svc = SERVICES.get(ns_path, ("wsnt",))[0]
    prefixes = {k: variant[k] for k in ("env", "tt", "wsa", "wsnt")}
    prefixes["svc"] = svc
    # "{svc}:" becomes "" in the default-namespace form.
    def fill(text):
        text = text.replace("{svc}:", (svc + ":") if svc else "")
        for k, v in prefixes.items():
            text = text.replace("{" + k + "}", v)
        return text
    decl = ['xmlns:%s="%s"' % (variant["env"], NS["env"]), 'xmlns:%s="%s"' % (variant["tt"], NS["tt"]),
            'xmlns:%s="%s"' % (variant["wsa"], NS["wsa"]), 'xmlns:%s="%s"' % (variant["wsnt"], NS["wsnt"]),
            'xmlns:ter="%s"' % NS["ter"], 'xmlns:tns1="%s"' % NS["tns1"], 'xmlns:fk="%s"' % NS["fk"],
            'xmlns:wstop="%s"' % NS["wstop"]]
    if svc_ns != NS["wsnt"]:
        decl.append(('xmlns:%s="%s"' % (svc, svc_ns)) if svc else ('xmlns="%s"' % svc_ns))
    env = variant["env"]
    head = ("<%s:Header>%s</%s:Header>" % (env, fill(header), env)) if header else ""
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<%s:Envelope %s>%s<%s:Body>%s</%s:Body></%s:Envelope>'
            % (env, " ".join(decl), head, env, fill(body), env, env))


def fault_body(subcode, reason, code="Sender"):
    sub = ""
    if subcode:
        sub = "<{env}:Subcode><{env}:Value>%s</{env}:Value></{env}:Subcode>" % re.sub(r"^(wsa|wsnt):", r"{\1}:", subcode)
    return ('<{env}:Fault><{env}:Code><{env}:Value>{env}:%s</{env}:Value>%s</{env}:Code><{env}:Reason>'
            '<{env}:Text xml:lang="en">%s</{env}:Text></{env}:Reason></{env}:Fault>'
            % (code, sub, xml_escape(reason)))


class SoapFault(Exception):
    def __init__(self, subcode, reason, status=400, code="Sender"):
        super().__init__(reason)
        self.subcode, self.reason, self.status, self.code = subcode, reason, status, code


# -- request parsing helpers

def local(tag):
    return tag.rsplit("}", 1)[-1]


def namespace(tag):
    return tag[1:].split("}", 1)[0] if tag.startswith("{") else ""


def child(element, name):
    if element is None:
        return None
    for c in element:
        if local(c.tag) == name:
            return c
    return None


def find_local(element, name):
    if element is None:
        return None
    for c in element.iter():
        if local(c.tag) == name:
            return c
    return None


def text_of(element, name, default=""):
    found = find_local(element, name)
    return (found.text or "").strip() if found is not None else default


# -- operations: each returns (header, body) with placeholder prefixes

class Request:
    def __init__(self, camera, host, ns_path, op, element, header):
        self.camera, self.host, self.ns_path, self.op = camera, host, ns_path, op
        self.element, self.header = element, header

    def base(self):
        return "http://" + self.host


def empty(req):
    return "", "<{svc}:%sResponse/>" % req.op


# Two digits for each field: every answer has the same length, which the tests of the answer bound
# rely on.
def op_system_date_and_time(req):
    t = datetime.datetime.fromtimestamp(req.camera.clock.now(), datetime.timezone.utc)
    return "", ("<{svc}:GetSystemDateAndTimeResponse><{svc}:SystemDateAndTime><{tt}:DateTimeType>NTP"
                "</{tt}:DateTimeType><{tt}:DaylightSavings>false</{tt}:DaylightSavings><{tt}:TimeZone><{tt}:TZ>"
                "UTC0</{tt}:TZ></{tt}:TimeZone><{tt}:UTCDateTime><{tt}:Time><{tt}:Hour>%02d</{tt}:Hour>"
                "<{tt}:Minute>%02d</{tt}:Minute><{tt}:Second>%02d</{tt}:Second></{tt}:Time><{tt}:Date>"
                "<{tt}:Year>%d</{tt}:Year><{tt}:Month>%02d</{tt}:Month><{tt}:Day>%02d</{tt}:Day></{tt}:Date>"
                "</{tt}:UTCDateTime></{svc}:SystemDateAndTime></{svc}:GetSystemDateAndTimeResponse>"
                % (t.hour, t.minute, t.second, t.year, t.month, t.day))


def op_capabilities(req):
    b = req.base()
    return "", ("<{svc}:GetCapabilitiesResponse><{svc}:Capabilities>"
                "<{tt}:Device><{tt}:XAddr>%s/onvif/device_service</{tt}:XAddr><{tt}:IO><{tt}:InputConnectors>1"
                "</{tt}:InputConnectors><{tt}:RelayOutputs>2</{tt}:RelayOutputs></{tt}:IO></{tt}:Device>"
                "<{tt}:Events><{tt}:XAddr>%s/onvif/events_service</{tt}:XAddr><{tt}:WSSubscriptionPolicySupport>"
                "false</{tt}:WSSubscriptionPolicySupport><{tt}:WSPullPointSupport>true</{tt}:WSPullPointSupport>"
                "<{tt}:WSPausableSubscriptionManagerInterfaceSupport>false"
                "</{tt}:WSPausableSubscriptionManagerInterfaceSupport></{tt}:Events>"
                "<{tt}:Imaging><{tt}:XAddr>%s/onvif/imaging_service</{tt}:XAddr></{tt}:Imaging>"
                "<{tt}:Media><{tt}:XAddr>%s/onvif/media_service</{tt}:XAddr><{tt}:StreamingCapabilities>"
                "<{tt}:RTPMulticast>false</{tt}:RTPMulticast><{tt}:RTP_TCP>true</{tt}:RTP_TCP>"
                "<{tt}:RTP_RTSP_TCP>true</{tt}:RTP_RTSP_TCP></{tt}:StreamingCapabilities></{tt}:Media>"
                "<{tt}:PTZ><{tt}:XAddr>%s/onvif/ptz_service</{tt}:XAddr></{tt}:PTZ>"
                "</{svc}:Capabilities></{svc}:GetCapabilitiesResponse>" % (b, b, b, b, b))


def op_services(req):
    services = "".join(
        "<{svc}:Service><{svc}:Namespace>%s%s</{svc}:Namespace><{svc}:XAddr>%s%s</{svc}:XAddr>"
        "<{svc}:Version><{tt}:Major>%s</{tt}:Major><{tt}:Minor>0</{tt}:Minor></{svc}:Version></{svc}:Service>"
        % (ONVIF, ns, req.base(), path, ns[3:5].lstrip("0"))
        for ns, (_, path) in SERVICES.items() if ns not in ("ver10/ptz/wsdl", "ver10/imaging/wsdl"))
    return "", "<{svc}:GetServicesResponse>%s</{svc}:GetServicesResponse>" % services


def op_relay_outputs(req):
    relays = "".join('<{svc}:RelayOutputs token="%s"><{tt}:Properties><{tt}:Mode>Bistable</{tt}:Mode>'
                     "<{tt}:DelayTime>PT1S</{tt}:DelayTime><{tt}:IdleState>open</{tt}:IdleState>"
                     "</{tt}:Properties></{svc}:RelayOutputs>" % xml_escape(token) for token in req.camera.relays)
    return "", "<{svc}:GetRelayOutputsResponse>%s</{svc}:GetRelayOutputsResponse>" % relays


def op_set_relay(req):
    token = text_of(req.element, "RelayOutputToken")
    if token not in req.camera.relays:
        raise SoapFault("ter:InvalidArgVal", "Unknown relay output token")
    req.camera.relays[token] = text_of(req.element, "LogicalState")
    return empty(req)


def op_digital_inputs(req):
    return "", ('<{svc}:GetDigitalInputsResponse><{svc}:DigitalInputs token="DI1"/>'
                "</{svc}:GetDigitalInputsResponse>")


def op_io_video_sources(req):
    return "", "<{svc}:GetVideoSourcesResponse><{svc}:Token>VS1</{svc}:Token></{svc}:GetVideoSourcesResponse>"


def op_media_video_sources(req):
    return "", ('<{svc}:GetVideoSourcesResponse><{svc}:VideoSources token="VS1"><{tt}:Framerate>25'
                "</{tt}:Framerate><{tt}:Resolution><{tt}:Width>1920</{tt}:Width><{tt}:Height>1080</{tt}:Height>"
                "</{tt}:Resolution></{svc}:VideoSources></{svc}:GetVideoSourcesResponse>")


PROFILES = [
    # token, name, encoding, width, height, quality, ptz, audio
    ("prof1", "Profile_1", "H264", 1920, 1080, 5, True, True),
    ("prof2", "Profile_2", "JPEG", 640, 480, 3.5, False, False),
]


def media_profile(element, p):
    token, name, encoding, width, height, quality, ptz, audio = p
    text = ('<{svc}:%s token="%s" fixed="true"><{tt}:Name>%s</{tt}:Name>'
            '<{tt}:VideoSourceConfiguration token="VSC1"><{tt}:Name>VideoSourceConfig</{tt}:Name>'
            "<{tt}:UseCount>2</{tt}:UseCount><{tt}:SourceToken>VS1</{tt}:SourceToken>"
            '<{tt}:Bounds x="0" y="0" width="1920" height="1080"/></{tt}:VideoSourceConfiguration>'
            % (element, token, name))
    if audio:
        text += ('<{tt}:AudioSourceConfiguration token="ASC1"><{tt}:Name>AudioSourceConfig</{tt}:Name>'
                 "<{tt}:UseCount>1</{tt}:UseCount><{tt}:SourceToken>AS1</{tt}:SourceToken>"
                 "</{tt}:AudioSourceConfiguration>")
    text += ('<{tt}:VideoEncoderConfiguration token="VEC_%s"><{tt}:Name>VideoEncoder_%s</{tt}:Name>'
             "<{tt}:UseCount>1</{tt}:UseCount><{tt}:Encoding>%s</{tt}:Encoding><{tt}:Resolution>"
             "<{tt}:Width>%d</{tt}:Width><{tt}:Height>%d</{tt}:Height></{tt}:Resolution>"
             "<{tt}:Quality>%s</{tt}:Quality><{tt}:SessionTimeout>PT60S</{tt}:SessionTimeout>"
             "</{tt}:VideoEncoderConfiguration>" % (token, token, encoding, width, height, quality))
    if audio:
        text += ('<{tt}:AudioEncoderConfiguration token="AEC1"><{tt}:Name>AudioEncoder</{tt}:Name>'
                 "<{tt}:UseCount>1</{tt}:UseCount><{tt}:Encoding>G711</{tt}:Encoding><{tt}:Bitrate>64"
                 "</{tt}:Bitrate><{tt}:SampleRate>8</{tt}:SampleRate><{tt}:SessionTimeout>PT60S"
                 "</{tt}:SessionTimeout></{tt}:AudioEncoderConfiguration>")
    if ptz:
        text += ('<{tt}:PTZConfiguration token="PTZC1"><{tt}:Name>PTZConfig</{tt}:Name><{tt}:UseCount>1'
                 "</{tt}:UseCount><{tt}:NodeToken>PTZNode1</{tt}:NodeToken></{tt}:PTZConfiguration>")
    return text + "</{svc}:%s>" % element


def op_profiles(req):
    return "", ("<{svc}:GetProfilesResponse>%s</{svc}:GetProfilesResponse>"
                % "".join(media_profile("Profiles", p) for p in PROFILES))


def find_profile(req):
    token = text_of(req.element, "ProfileToken")
    for p in PROFILES:
        if p[0] == token:
            return p
    raise SoapFault("ter:InvalidArgVal", "Profile token does not exist")


def op_profile(req):
    return "", "<{svc}:GetProfileResponse>%s</{svc}:GetProfileResponse>" % media_profile("Profile", find_profile(req))


def stream_uri(req, profile):
    host = urllib.parse.urlsplit("http://" + req.host).hostname or "127.0.0.1"
    setup = find_local(req.element, "StreamSetup")
    stream = text_of(setup, "Stream", "RTP-Unicast") if setup is not None else "RTP-Unicast"
    transport = find_local(setup, "Protocol") if setup is not None else None
    protocol = (transport.text or "") if transport is not None else "RTSP"
    scheme = "http" if protocol == "HTTP" else "rtsp"
    port = 80 if protocol == "HTTP" else 554
    return "%s://%s:%d/stream?profile=%s&amp;transport=%s&amp;stream=%s" % (
        scheme, host, port, urllib.parse.quote(profile[0]), protocol.lower(), stream)


def op_stream_uri(req):
    return "", ("<{svc}:GetStreamUriResponse><{svc}:MediaUri><{tt}:Uri>%s</{tt}:Uri><{tt}:InvalidAfterConnect>"
                "false</{tt}:InvalidAfterConnect><{tt}:InvalidAfterReboot>false</{tt}:InvalidAfterReboot>"
                "<{tt}:Timeout>PT0S</{tt}:Timeout></{svc}:MediaUri></{svc}:GetStreamUriResponse>"
                % stream_uri(req, find_profile(req)))


def op_profiles2(req):
    profiles = ""
    for token, name, encoding, width, height, quality, ptz, audio in PROFILES:
        profiles += ('<{svc}:Profiles token="%s" fixed="true"><{svc}:Name>%s</{svc}:Name><{svc}:Configurations>'
                     '<{svc}:VideoSource token="VSC1"><{tt}:Name>VideoSourceConfig</{tt}:Name><{tt}:UseCount>2'
                     "</{tt}:UseCount><{tt}:SourceToken>VS1</{tt}:SourceToken>"
                     '<{tt}:Bounds x="0" y="0" width="1920" height="1080"/></{svc}:VideoSource>'
                     '<{svc}:VideoEncoder token="VEC_%s"><{tt}:Name>VideoEncoder_%s</{tt}:Name><{tt}:UseCount>1'
                     "</{tt}:UseCount><{tt}:Encoding>%s</{tt}:Encoding><{tt}:Resolution><{tt}:Width>%d"
                     "</{tt}:Width><{tt}:Height>%d</{tt}:Height></{tt}:Resolution><{tt}:Quality>%s</{tt}:Quality>"
                     "</{svc}:VideoEncoder></{svc}:Configurations></{svc}:Profiles>"
                     % (token, name, token, token, encoding, width, height, quality))
    return "", "<{svc}:GetProfilesResponse>%s</{svc}:GetProfilesResponse>" % profiles


def op_stream_uri2(req):
    token = text_of(req.element, "ProfileToken")
    profile = next((p for p in PROFILES if p[0] == token), None)
    if profile is None:
        raise SoapFault("ter:InvalidArgVal", "Profile token does not exist")
    return "", "<{svc}:GetStreamUriResponse><{svc}:Uri>%s</{svc}:Uri></{svc}:GetStreamUriResponse>" % stream_uri(
        req, profile)


def op_nodes(req):
    return "", ('<{svc}:GetNodesResponse><{svc}:PTZNode token="PTZNode1" FixedHomePosition="false">'
                "<{tt}:Name>PTZ</{tt}:Name><{tt}:SupportedPTZSpaces/><{tt}:MaximumNumberOfPresets>128"
                "</{tt}:MaximumNumberOfPresets><{tt}:HomeSupported>true</{tt}:HomeSupported></{svc}:PTZNode>"
                "</{svc}:GetNodesResponse>")


def vector(element):
    pan_tilt = find_local(element, "PanTilt")
    zoom = find_local(element, "Zoom")
    return (float(pan_tilt.get("x", 0)) if pan_tilt is not None else None,
            float(pan_tilt.get("y", 0)) if pan_tilt is not None else None,
            float(zoom.get("x", 0)) if zoom is not None else None)


def op_move(req):
    pan, tilt, zoom = vector(req.element)
    position = req.camera.position
    for i, value in enumerate((pan, tilt, zoom)):
        if value is not None:
            position[i] = value if req.op == "AbsoluteMove" else (
                position[i] + value if req.op == "RelativeMove" else position[i])
    return empty(req)


def op_set_preset(req):
    token = text_of(req.element, "PresetToken") or str(len(req.camera.presets) + 1)
    name = text_of(req.element, "PresetName")
    for preset in req.camera.presets:
        if preset[0] == token:
            preset[1] = name or preset[1]
            break
    else:
        req.camera.presets.append([token, name])
    return "", "<{svc}:SetPresetResponse><{svc}:PresetToken>%s</{svc}:PresetToken></{svc}:SetPresetResponse>" % (
        xml_escape(token))


def op_remove_preset(req):
    token = text_of(req.element, "PresetToken")
    req.camera.presets[:] = [p for p in req.camera.presets if p[0] != token]
    return empty(req)


def op_presets(req):
    presets = "".join('<{svc}:Preset token="%s"><{tt}:Name>%s</{tt}:Name></{svc}:Preset>'
                      % (xml_escape(t), xml_escape(n)) for t, n in req.camera.presets)
    return "", "<{svc}:GetPresetsResponse>%s</{svc}:GetPresetsResponse>" % presets


def op_status(req):
    pan, tilt, zoom = req.camera.position
    return "", ('<{svc}:GetStatusResponse><{svc}:PTZStatus><{tt}:Position><{tt}:PanTilt x="%s" y="%s"/>'
                '<{tt}:Zoom x="%s"/></{tt}:Position><{tt}:MoveStatus><{tt}:PanTilt>IDLE</{tt}:PanTilt>'
                "<{tt}:Zoom>IDLE</{tt}:Zoom></{tt}:MoveStatus><{tt}:UtcTime>%s</{tt}:UtcTime></{svc}:PTZStatus>"
                "</{svc}:GetStatusResponse>" % (pan, tilt, zoom, fmt_time(req.camera.clock.now())))


def op_imaging_capabilities(req):
    return "", ('<{svc}:GetServiceCapabilitiesResponse><{svc}:Capabilities ImageStabilization="false"/>'
                "</{svc}:GetServiceCapabilitiesResponse>")


def op_imaging_settings(req):
    settings = find_local(req.element, "ImagingSettings")
    for name in ("AutoFocusMode", "Mode"):
        value = text_of(settings, name, None)
        if value is not None:
            req.camera.imaging[name] = value
    return empty(req)


def op_event_properties(req):
    return "", ("<{svc}:GetEventPropertiesResponse><{svc}:TopicNamespaceLocation>"
                "http://www.onvif.org/onvif/ver10/topics/topicns.xml</{svc}:TopicNamespaceLocation>"
                "<{wsnt}:FixedTopicSet>true</{wsnt}:FixedTopicSet><wstop:TopicSet><tns1:RuleEngine><CellMotionDetector>"
                '<Motion wstop:topic="true"/></CellMotionDetector></tns1:RuleEngine></wstop:TopicSet>'
                "<{wsnt}:TopicExpressionDialect>http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet"
                "</{wsnt}:TopicExpressionDialect><{svc}:MessageContentFilterDialect>"
                "http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter</{svc}:MessageContentFilterDialect>"
                "<{svc}:MessageContentSchemaLocation>http://www.onvif.org/onvif/ver10/schema/onvif.xsd"
                "</{svc}:MessageContentSchemaLocation></{svc}:GetEventPropertiesResponse>")


def termination_from(req, name, default):
    text = text_of(req.element, name, None)
    now = req.camera.clock.now()
    if not text:
        return now + default
    duration = parse_duration(text)
    if duration is not None:
        return now + duration
    value = parse_time(text)
    if value is None:
        raise SoapFault("wsnt:UnacceptableInitialTerminationTimeFault", "Termination time not understood")
    return value


def new_subscription(req, kind, consumer=None):
    camera = req.camera
    sid = camera.next_subscription
    camera.next_subscription += 1
    query = camera.subscription_query.replace("%d", str(sid))
    address = "%s/onvif/Subscription?%s" % (camera.subscription_base or req.base(), query)
    sub = Subscription(sid, kind, address, termination_from(req, "InitialTerminationTime", 60), consumer)
    camera.subscriptions[sid] = sub
    return sub


def subscription_reference(element, sub):
    return ("<%s><{wsa}:Address>%s</{wsa}:Address><{wsa}:ReferenceParameters><fk:SubscriptionId>%d"
            "</fk:SubscriptionId></{wsa}:ReferenceParameters></%s>"
            % (element, xml_escape(sub.address), sub.id, element))


def op_create_pull_point(req):
    sub = new_subscription(req, "pull")
    return "", ("<{svc}:CreatePullPointSubscriptionResponse>%s<{wsnt}:CurrentTime>%s</{wsnt}:CurrentTime>"
                "<{wsnt}:TerminationTime>%s</{wsnt}:TerminationTime></{svc}:CreatePullPointSubscriptionResponse>"
                % (subscription_reference("{svc}:SubscriptionReference", sub), fmt_time(req.camera.clock.now()),
                   fmt_time(sub.termination)))


def op_subscribe(req):
    consumer = text_of(find_local(req.element, "ConsumerReference"), "Address")
    if not consumer:
        raise SoapFault("wsnt:SubscribeCreationFailedFault", "No consumer address")
    sub = new_subscription(req, "push", consumer)
    return "", ("<{wsnt}:SubscribeResponse>%s<{wsnt}:CurrentTime>%s</{wsnt}:CurrentTime><{wsnt}:TerminationTime>"
                "%s</{wsnt}:TerminationTime></{wsnt}:SubscribeResponse>"
                % (subscription_reference("{wsnt}:SubscriptionReference", sub), fmt_time(req.camera.clock.now()),
                   fmt_time(sub.termination)))


def addressed_subscription(req):
    """The subscription the request's To and reference parameter headers name; strict cameras
    refuse requests without both."""
    to = text_of(req.header, "To", None) if req.header is not None else None
    sid = text_of(req.header, "SubscriptionId", None) if req.header is not None else None
    if not to or not sid:
        raise SoapFault("wsa:MessageAddressingHeaderRequired", "To and reference parameter headers required")
    sub = req.camera.subscriptions.get(int(sid)) if sid.isdigit() else None
    if sub is None or sub.address != to:
        raise SoapFault("wsa:DestinationUnreachable", "No such subscription")
    if sub.unsubscribed or req.camera.clock.now() >= sub.termination:
        raise SoapFault("ter:InvalidArgVal", "Subscription terminated")
    return sub


def op_renew(req):
    sub = addressed_subscription(req)
    sub.termination = termination_from(req, "TerminationTime", 60)
    return "", ("<{wsnt}:RenewResponse><{wsnt}:TerminationTime>%s</{wsnt}:TerminationTime><{wsnt}:CurrentTime>"
                "%s</{wsnt}:CurrentTime></{wsnt}:RenewResponse>"
                % (fmt_time(sub.termination), fmt_time(req.camera.clock.now())))


def op_unsubscribe(req):
    sub = addressed_subscription(req)
    sub.unsubscribed = True
    return "", "<{wsnt}:UnsubscribeResponse/>"


def op_pull_messages(req):
    camera = req.camera
    sub = addressed_subscription(req)
    if sub.kind != "pull":
        raise SoapFault("ter:InvalidArgVal", "Not a pull point")
    timeout = parse_duration(text_of(req.element, "Timeout", "PT10S")) or 0
    limit = int(text_of(req.element, "MessageLimit", "1") or 1)
    end = camera.clock.now() + timeout
    # Held until events are queued or the timeout passes on the camera clock.
    while not sub.queue and camera.clock.now() < end and not sub.unsubscribed:
        camera.lock.wait(max(0.01, min(0.2, camera.clock.real_seconds(end - camera.clock.now()))))
    messages, sub.queue[:] = sub.queue[:limit], sub.queue[limit:]
    return "", ("<{svc}:PullMessagesResponse><{svc}:CurrentTime>%s</{svc}:CurrentTime><{svc}:TerminationTime>%s"
                "</{svc}:TerminationTime>%s</{svc}:PullMessagesResponse>"
                % (fmt_time(camera.clock.now()), fmt_time(sub.termination), "".join(messages)))


DEVICE, DEVICEIO, MEDIA, MEDIA2 = "ver10/device/wsdl", "ver10/deviceio/wsdl", "ver10/media/wsdl", "ver20/media/wsdl"
EVENTS, WSNT = "ver10/events/wsdl", "wsn/b-2"
OPERATIONS = {
    (DEVICE, "GetSystemDateAndTime"): op_system_date_and_time,
    (DEVICE, "GetCapabilities"): op_capabilities,
    (DEVICE, "GetServices"): op_services,
    (DEVICE, "GetRelayOutputs"): op_relay_outputs,
    (DEVICE, "SetRelayOutputState"): op_set_relay,
    (DEVICEIO, "GetRelayOutputs"): op_relay_outputs,
    (DEVICEIO, "SetRelayOutputState"): op_set_relay,
    (DEVICEIO, "GetDigitalInputs"): op_digital_inputs,
    (DEVICEIO, "GetVideoSources"): op_io_video_sources,
    (MEDIA, "GetProfiles"): op_profiles,
    (MEDIA, "GetProfile"): op_profile,
    (MEDIA, "GetStreamUri"): op_stream_uri,
    (MEDIA, "SetSynchronizationPoint"): empty,
    (MEDIA, "GetVideoSources"): op_media_video_sources,
    (MEDIA2, "GetProfiles"): op_profiles2,
    (MEDIA2, "GetStreamUri"): op_stream_uri2,
    (MEDIA2, "SetSynchronizationPoint"): empty,
    (EVENTS, "GetEventProperties"): op_event_properties,
    (EVENTS, "CreatePullPointSubscription"): op_create_pull_point,
    (EVENTS, "PullMessages"): op_pull_messages,
    (WSNT, "Subscribe"): op_subscribe,
    (WSNT, "Renew"): op_renew,
    (WSNT, "Unsubscribe"): op_unsubscribe,
}
for _ptz in ("ver10/ptz/wsdl", "ver20/ptz/wsdl"):
    OPERATIONS.update({
        (_ptz, "GetNodes"): op_nodes, (_ptz, "GotoHomePosition"): empty, (_ptz, "GotoPreset"): empty,
        (_ptz, "RelativeMove"): op_move, (_ptz, "AbsoluteMove"): op_move, (_ptz, "ContinuousMove"): op_move,
        (_ptz, "Stop"): empty, (_ptz, "SetHomePosition"): empty, (_ptz, "SetPreset"): op_set_preset,
        (_ptz, "RemovePreset"): op_remove_preset, (_ptz, "GetPresets"): op_presets, (_ptz, "GetStatus"): op_status,
    })
for _img in ("ver10/imaging/wsdl", "ver20/imaging/wsdl"):
    OPERATIONS.update({
        (_img, "GetServiceCapabilities"): op_imaging_capabilities, (_img, "Move"): empty, (_img, "Stop"): empty,
        (_img, "SetImagingSettings"): op_imaging_settings,
    })


def namespace_path(uri):
    if uri.startswith(ONVIF):
        return uri[len(ONVIF):]
    if uri == NS["wsnt"]:
        return WSNT
    return uri


def accepted_actions(ns_uri, ns_path, op):
    actions = {ns_uri + "/" + op}
    if ns_path == WSNT and op in WSNT_ACTIONS:
        actions.add(WSNT_ACTIONS[op])
    if ns_path == EVENTS and op in EVENT_ACTIONS:
        actions.add(ns_uri + "/" + EVENT_ACTIONS[op])
    return actions


# -- security

def check_username_token(camera, header):
    security = child(header, "Security") if header is not None else None
    token = child(security, "UsernameToken")
    if token is None:
        return "wsse-missing"
    user = text_of(token, "Username")
    password_element = child(token, "Password")
    nonce_text = text_of(token, "Nonce")
    created_text = text_of(token, "Created")
    if user not in camera.users or password_element is None:
        return "wsse-unknown-user"
    password = camera.users[user]
    given = (password_element.text or "").strip()
    if password_element.get("Type", "").endswith("#PasswordText"):
        good = given == password
    else:
        try:
            nonce = base64.b64decode(nonce_text, validate=True)
        except (binascii.Error, ValueError):
            return "wsse-bad-nonce"
        expected = base64.b64encode(hashlib.sha1(nonce + created_text.encode() + password.encode()).digest())
        good = given.encode() == expected
    if not good:
        return "wsse-bad-digest"
    created = parse_time(created_text)
    if created is None or abs(created - camera.clock.now()) > camera.clock.window:
        return "wsse-stale"
    return "wsse-ok"


def parse_digest(value):
    return {k: v1 or v2 for k, v1, v2 in re.findall(r'(\w+)=(?:"([^"]*)"|([^\s,]+))', value)}


def check_http_digest(camera, method, authorization):
    if not authorization:
        return "digest-missing"
    scheme = authorization.split(None, 1)[0].lower()
    if scheme == "basic":
        return "basic"
    if scheme != "digest":
        return "digest-bad"
    p = parse_digest(authorization.split(None, 1)[1] if " " in authorization else "")
    user, nonce = p.get("username", ""), p.get("nonce", "")
    if user not in camera.users or nonce not in camera.digest_nonces or p.get("realm") != DIGEST_REALM:
        return "digest-bad"
    md5 = lambda s: hashlib.md5(s.encode()).hexdigest()
    ha1 = md5("%s:%s:%s" % (user, DIGEST_REALM, camera.users[user]))
    ha2 = md5("%s:%s" % (method, p.get("uri", "")))
    if p.get("qop"):
        expected = md5(":".join([ha1, nonce, p.get("nc", ""), p.get("cnonce", ""), p["qop"], ha2]))
    else:
        expected = md5("%s:%s:%s" % (ha1, nonce, ha2))
    return "digest-ok" if p.get("response") == expected else "digest-bad"


# -- HTTP

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    camera = None

    def setup(self):
        super().setup()
        # Header and body go out in separate writes: without this, Nagle holds the body back
        # until the client's delayed ACK, 40 ms on every keep-alive request.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with self.camera.lock:
            self.camera.conn_counter += 1
            self.conn_id = self.camera.conn_counter

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self.read_body()
        self.send_plain(405, b"SOAP endpoints take POST only\n")

    def read_body(self):
        length = self.headers.get("Content-Length")
        if length is not None:
            return self.rfile.read(int(length))
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        return b""

    def send_plain(self, status, body, extra=()):
        self.send_response_only(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def send_soap(self, status, text):
        body = text.encode("utf-8")
        self.send_response_only(status)
        self.send_header("Server", "fake-camera")
        self.send_header("Content-Type", "application/soap+xml; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_padded_soap(self, status, text, pad, framing):
        body = text.encode("utf-8")
        block = b" " * (1 << 20)
        self.send_response_only(status)
        self.send_header("Server", "fake-camera")
        self.send_header("Content-Type", "application/soap+xml; charset=utf-8")
        if framing == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        elif framing == "close":
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(body) + pad))
        self.end_headers()

        def write(data):
            if framing == "chunked":
                self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")
            else:
                self.wfile.write(data)
        write(body)
        while pad > 0:
            write(block[:min(pad, len(block))])
            pad -= len(block)
        if framing == "chunked":
            self.wfile.write(b"0\r\n\r\n")

    def do_POST(self):
        camera = self.camera
        body = self.read_body()
        entry = {"conn": self.conn_id, "peer_port": self.client_address[1],
                 "local_port": self.connection.getsockname()[1], "line": self.requestline,
                 "headers": [[k, v] for k, v in self.headers.items()], "body": body.decode("utf-8", "replace"),
                 "op": "", "auth": [], "answer": None}
        with camera.lock:
            camera.log.append(entry)
        try:
            self.answer(entry, body)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def answer(self, entry, body):
        camera = self.camera
        variant = VARIANTS[0]
        ns_path, op, envelope = "", "", None
        try:
            envelope = ET.fromstring(body)
        except ET.ParseError:
            pass
        body_element = child(envelope, "Body") if envelope is not None else None
        operation = body_element[0] if body_element is not None and len(body_element) else None
        if operation is not None:
            ns_uri = namespace(operation.tag)
            ns_path, op = namespace_path(ns_uri), local(operation.tag)
            variant = variant_for(op)
            entry["op"] = ns_path + "/" + op

        with camera.lock:
            knobs = camera.knobs_for(ns_path, op)
        if knobs.get("delay"):
            time.sleep(float(knobs["delay"]))
        with camera.lock:
            hang = camera.take_count(ns_path, op, "hang")
        if hang:
            entry["answer"] = "hung"
            while True:
                time.sleep(3600)
        with camera.lock:
            close = camera.take_count(ns_path, op, "close")
            reset = not close and camera.take_count(ns_path, op, "reset")
        if close or reset:
            entry["answer"] = "closed" if close else "reset"
            self.close_connection = True
            if reset:
                # Closed here, before the server's orderly shutdown could send a FIN first.
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                os.close(self.connection.detach())
            return

        def fault(f):
            entry["answer"] = f.status
            self.send_soap(f.status, render_envelope(variant, ns_path, "", fault_body(f.subcode, f.reason, f.code)))

        if knobs.get("digest"):
            with camera.lock:
                verdict = check_http_digest(camera, self.command, self.headers.get("Authorization"))
                entry["auth"].append(verdict)
                if verdict != "digest-ok":
                    nonce = secrets.token_hex(16)
                    camera.digest_nonces.add(nonce)
            if verdict != "digest-ok":
                entry["answer"] = 401
                self.send_plain(401, b"Unauthorized\n", [(
                    "WWW-Authenticate", 'Digest realm="%s", qop="auth", nonce="%s", algorithm=MD5'
                    % (DIGEST_REALM, nonce))])
                return

        if knobs.get("basic"):
            authorization = self.headers.get("Authorization") or ""
            received = authorization.split(None, 1)[0].lower() == "basic" if authorization else False
            entry["auth"].append("basic-received" if received else "basic-missing")
            if not received:
                entry["answer"] = 401
                self.send_plain(401, b"Unauthorized\n", [("WWW-Authenticate", 'Basic realm="%s"' % DIGEST_REALM)])
                return

        if operation is None or envelope is None or namespace(envelope.tag) != NS["env"]:
            return fault(SoapFault("", "Not a SOAP 1.2 envelope"))
        handler = OPERATIONS.get((ns_path, op))
        if handler is None:
            return fault(SoapFault("ter:ActionNotSupported", "Operation not supported"))
        action = re.search(r'action="?([^";]+)"?', self.headers.get("Content-Type", ""))
        if not action or action.group(1) not in accepted_actions(ns_uri, ns_path, op):
            return fault(SoapFault("ter:ActionNotSupported", "SOAP action does not match the body"))

        header = child(envelope, "Header")
        need_token = knobs.get("auth", op != "GetSystemDateAndTime")
        with camera.lock:
            verdict = check_username_token(camera, header)
        entry["auth"].append(verdict)
        if need_token and verdict != "wsse-ok":
            return fault(SoapFault("ter:NotAuthorized", "Sender not Authorized"))

        refuse = knobs.get("status") and "raw" not in knobs
        if refuse and "times" in knobs:
            # A refusal for that many requests only, then normal answers.
            with camera.lock:
                refuse = camera.take_count(ns_path, op, "times")
        if refuse:
            return fault(SoapFault(knobs.get("fault", ""), knobs.get("reason", "Fault requested by the test"),
                                   int(knobs["status"]), knobs.get("code", "Sender")))
        if "raw" in knobs:
            status = int(knobs.get("status") or 200)
            entry["answer"] = status
            raw = knobs["raw"].encode("utf-8")
            self.send_response_only(status)
            self.send_header("Content-Type", "application/soap+xml; charset=utf-8")
            self.send_header("Content-Length", str(len(raw)))
            self.end_headers()
            self.wfile.write(raw)
            return
        try:
            with camera.lock:
                request = Request(camera, self.headers.get("Host") or "127.0.0.1", ns_path, op, operation, header)
                answer_header, answer_body = handler(request)
        except SoapFault as f:
            return fault(f)
        if "body" in knobs:
            answer_body = knobs["body"]
        entry["answer"] = 200
        text = render_envelope(variant, ns_path, answer_header, answer_body)
        if knobs.get("pad"):
            self.send_padded_soap(200, text, int(knobs["pad"]), knobs.get("framing", "length"))
        else:
            self.send_soap(200, text)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


# -- WS-Discovery

def in_own_network_namespace():
    try:
        return os.readlink("/proc/self/ns/net") != os.readlink("/proc/1/ns/net")
    except OSError:
        pass
    # Where process 1's link cannot be read, a namespace of its own is one with loopback only.
    try:
        with open("/proc/net/dev") as f:
            names = [line.split(":")[0].strip() for line in f.readlines()[2:]]
    except OSError:
        return False
    return names == ["lo"]


def probe_match_text(camera, probe_id, port, host="127.0.0.1"):
    with camera.lock:
        match = dict(camera.probe_match or {})
    if "raw" in match:
        return match["raw"]
    xaddrs = match.get("xaddrs", "http://%s:%d/onvif/device_service" % (host, port))
    scopes = match.get("scopes", "onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/name/Fake%20Camera "
                                 "onvif://www.onvif.org/hardware/FC100")
    types = match.get("types", "dn:NetworkVideoTransmitter")
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV="%s" xmlns:wsa="%s" '
            'xmlns:d="%s" xmlns:dn="%s"><SOAP-ENV:Header><wsa:MessageID>urn:uuid:%s</wsa:MessageID>'
            "<wsa:RelatesTo>%s</wsa:RelatesTo><wsa:To>%s/role/anonymous</wsa:To><wsa:Action>%s/ProbeMatches"
            "</wsa:Action></SOAP-ENV:Header><SOAP-ENV:Body><d:ProbeMatches><d:ProbeMatch><wsa:EndpointReference>"
            "<wsa:Address>urn:uuid:6b1f5a2e-0000-4000-8000-00000000fc10</wsa:Address></wsa:EndpointReference>"
            "<d:Types>%s</d:Types><d:Scopes>%s</d:Scopes><d:XAddrs>%s</d:XAddrs><d:MetadataVersion>1"
            "</d:MetadataVersion></d:ProbeMatch></d:ProbeMatches></SOAP-ENV:Body></SOAP-ENV:Envelope>"
            % (NS["env"], NS["wsa04"], NS["d"], NS["dn"], uuid.uuid4(), xml_escape(probe_id), NS["wsa04"], NS["d"],
               xml_escape(types), xml_escape(scopes), xml_escape(xaddrs)))


def start_discovery(camera, host, http_port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("", 3702))
    membership = socket.inet_aton("239.255.255.250") + socket.inet_aton("127.0.0.1")
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
    # Answers leave from the camera's own address, so that several responders can be told apart.
    reply = sock
    if host != "127.0.0.1":
        reply = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
        reply.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        reply.bind((host, 3702))

    def serve():
        while True:
            data, sender = sock.recvfrom(65536)
            probe_id, types = "", ""
            try:
                root = ET.fromstring(data)
                if find_local(root, "Probe") is None:
                    continue
                probe_id = text_of(root, "MessageID")
                types = text_of(find_local(root, "Probe"), "Types")
            except ET.ParseError:
                continue
            with camera.lock:
                camera.discovery_log.append({"sender": "%s:%d" % sender, "message_id": probe_id, "types": types,
                                             "text": data.decode("utf-8", "replace")})
                delay = float((camera.probe_match or {}).get("delay", 0))
            if delay:
                time.sleep(delay)
            reply.sendto(probe_match_text(camera, probe_id, http_port, host).encode("utf-8"), sender)

    threading.Thread(target=serve, daemon=True).start()


# -- canned replies for the schema checks

SAMPLE_REQUESTS = {
    "GetProfile": "<ProfileToken>prof1</ProfileToken>",
    "GetStreamUri": "<ProfileToken>prof1</ProfileToken>",
    "SetRelayOutputState": "<RelayOutputToken>R1</RelayOutputToken><LogicalState>active</LogicalState>",
    "PullMessages": "<Timeout>PT0S</Timeout><MessageLimit>8</MessageLimit>",
    "Subscribe": "<ConsumerReference><a:Address xmlns:a=\"%s\">http://127.0.0.1:9/c</a:Address>"
                 "</ConsumerReference>" % NS["wsa"],
    "SetPreset": "<PresetName>Door</PresetName>",
    "RemovePreset": "<PresetToken>9</PresetToken>",
}


def dump_replies(directory, forced_variant=None):
    pick = (lambda op: VARIANTS[forced_variant]) if forced_variant is not None else variant_for
    os.makedirs(directory, exist_ok=True)
    camera = Camera()
    pull = Subscription(1, "pull", "http://127.0.0.1:80/onvif/Subscription?Idx=1", time.time() + 60)
    pull.queue.append(notification_message({}, time.time()))
    camera.subscriptions[1] = pull
    # CreatePullPointSubscription below must not replace it.
    camera.next_subscription = 2
    count = 0
    for (ns_path, op), handler in sorted(OPERATIONS.items()):
        ns_uri = NS["wsnt"] if ns_path == WSNT else ONVIF + ns_path
        element = ET.fromstring('<%s xmlns="%s">%s</%s>' % (op, ns_uri, SAMPLE_REQUESTS.get(op, ""), op))
        header = ET.fromstring('<H xmlns:a="%s" xmlns:fk="%s"><a:To>%s</a:To><fk:SubscriptionId>1</fk:SubscriptionId>'
                               "</H>" % (NS["wsa"], NS["fk"], pull.address))
        answer_header, answer_body = handler(Request(camera, "127.0.0.1:80", ns_path, op, element, header))
        name = "%s_%s" % (ns_path.replace("/", "_"), op)
        with open(os.path.join(directory, name + ".xml"), "w", encoding="utf-8") as f:
            f.write(render_envelope(pick(op), ns_path, answer_header, answer_body))
        count += 1
    for i, variant in enumerate(VARIANTS):
        with open(os.path.join(directory, "fault_%d.xml" % i), "w", encoding="utf-8") as f:
            f.write(render_envelope(variant, DEVICE, "", fault_body("ter:NotAuthorized", "Sender not Authorized")))
    with open(os.path.join(directory, "probe_match.xml"), "w", encoding="utf-8") as f:
        f.write(probe_match_text(camera, "urn:uuid:1", 80))
    with open(os.path.join(directory, "notify.xml"), "w", encoding="utf-8") as f:
        f.write(render_envelope(VARIANTS[0], EVENTS, '<{wsa}:Action>%s</{wsa}:Action>' % NOTIFY_ACTION,
                                "<{wsnt}:Notify>" + notification_message({}, time.time(), pull.address)
                                + "</{wsnt}:Notify>"))
    return count + len(VARIANTS) + 2


def say(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, action="append")
    parser.add_argument("--discovery", action="store_true")
    parser.add_argument("--dump-replies")
    parser.add_argument("--variant", choices=[str(i) for i in range(len(VARIANTS))] + ["all"])
    args = parser.parse_args()

    if args.dump_replies:
        if args.variant == "all":
            say({"written": sum(dump_replies(os.path.join(args.dump_replies, str(i)), i)
                                for i in range(len(VARIANTS)))})
        else:
            say({"written": dump_replies(args.dump_replies, None if args.variant is None else int(args.variant))})
        return 0

    camera = Camera()
    Handler.camera = camera
    servers = []
    try:
        for port in args.port or [0]:
            server = Server((args.host, port), Handler)
            servers.append(server)
            threading.Thread(target=server.serve_forever, daemon=True).start()
        camera.ports = [s.server_address[1] for s in servers]
        if args.discovery:
            if not in_own_network_namespace():
                raise RuntimeError("the discovery responder runs only inside a network namespace of its own")
            start_discovery(camera, args.host, camera.ports[0])
    except (OSError, RuntimeError) as e:
        say({"ready": False, "error": str(e)})
        return 1
    say({"ready": True, "ports": camera.ports})

    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            cmd = json.loads(line)
            if cmd.get("cmd") == "quit":
                say({"ok": True})
                break
            say(camera.control(cmd))
        except Exception as e:  # a bad command must not end the camera
            say({"ok": False, "error": "%s: %s" % (type(e).__name__, e)})
    return 0


if __name__ == "__main__":
    sys.exit(main())
