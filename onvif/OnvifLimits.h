#pragma once

// Process-wide limits of the ONVIF client: what a camera or a host on the network can make it hold
// or wait for. Any thread may read or set them; a new value applies to the requests, pull points
// and replies that come after it.
struct OnvifLimits
{
    // The body of an answer or of a pulled notification. A camera that announces or sends more
    // fails that request as a transport error (status 444) without it being kept.
    int maxAnswerBytes = 4 * 1024 * 1024;
    // How long a request may go unanswered once it is the camera's next one (the requests before it
    // answered or failed). Then it fails as a transport error (status 444); if it was on the wire,
    // its connection is closed and the camera's next request goes out on a new one. A PullMessages,
    // which the camera may hold for its Timeout, gets that Timeout on top. 0 or less: none.
    int requestDeadlineMs = 30000;
    // WS-Discovery replies that wait for their batch; more are dropped with one warning per batch.
    int maxQueuedDiscoveryReplies = 1024;
};

OnvifLimits onvifLimits();
void setOnvifLimits(const OnvifLimits& limits);
