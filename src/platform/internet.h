// Settings of the layer's Internet functions that have no Win32 call of their
// own.
#pragma once

#include <string>

namespace platform {

// The URL whose host InternetGetConnectedState must be able to resolve (the
// server the program is about to ask); empty restores the default check.
void SetConnectionCheckUrl(const std::string& url);

// A PEM file of certificates that HTTPS servers are verified against instead
// of the system's store (tests give their own loopback server's certificate);
// empty restores the system's store.
void SetTrustedCertificates(const std::string& pemFile);

// Limits of every transfer: the whole of it within `deadlineSeconds`, and
// given up when fewer than `lowSpeedBytes` a second arrive for
// `lowSpeedSeconds`. The defaults are 600 s and 512 bytes a second over 30 s.
void SetTransferLimits(long deadlineSeconds, long lowSpeedBytes, long lowSpeedSeconds);

// The host name of an http:// or https:// URL, empty when the URL has none.
std::string UrlHostName(const std::string& url);

// Stops every transfer at once (the next look at the flag, within a tenth of a
// second): the request or read then fails with
// ERROR_INTERNET_OPERATION_CANCELLED. Safe to call from a signal handler.
// The flag stays set until ClearInternetStop.
void RequestInternetStop();
void ClearInternetStop();
bool InternetStopRequested();

// What the last request or read of this thread that failed said, in words
// ("the server's certificate was refused (...)", "the server redirected to
// http://..., which is not https: the redirect was refused", ...); empty when
// it gave none.
std::string LastInternetErrorText();

}  // namespace platform
