#pragma once

// The ONVIF device server's stored answer templates: the part of each document after the
// shared envelope start tag (OnvifAnswer::envelopeStartTag), or a whole fragment element, as
// standard Base64. Nothing in them names the hub; sample values are replaced when the answers are filled.
namespace Pel::OnvifTemplates {

// SOAP 1.2 faults: Sender / ter:NotAuthorized, and Sender / ter:InvalidArgVal / ter:NoProfile.
extern const char* const kNotAuthorized;
extern const char* const kInvalidArgVal;

// The device answers: GetDeviceInformation and GetCapabilities (with the XML declaration),
// GetServices (its envelope also declares tmd) and GetSystemDateAndTime (both without).
extern const char* const kGetDeviceInformation;
extern const char* const kGetCapabilities;
extern const char* const kGetServices;
extern const char* const kGetSystemDateAndTime;

// Media fragments (one element each, prefixes tt and trt undeclared: the envelope they are put
// into declares them) and the two profile answers (with the XML declaration).
extern const char* const kVideoEncoderConfiguration;
extern const char* const kAudioEncoderConfiguration;
extern const char* const kProfile;
extern const char* const kGetProfiles;
extern const char* const kGetProfile;
extern const char* const kVideoSource;
// GetVideoSources and GetVideoSourceConfiguration without the XML declaration,
// GetVideoEncoderConfigurations and the two address answers with it.
extern const char* const kGetVideoSources;
extern const char* const kGetVideoEncoderConfigurations;
extern const char* const kGetVideoSourceConfiguration;
extern const char* const kGetStreamUri;
extern const char* const kGetSnapshotUri;

// The two ProbeMatches answers of discovery, whole documents (declaration and their own
// nine-prefix envelope): Types _0:Device and tdn:NetworkVideoTransmitter.
extern const char* const kProbeMatchesDevice;
extern const char* const kProbeMatchesNetworkVideoTransmitter;

}  // namespace Pel::OnvifTemplates
