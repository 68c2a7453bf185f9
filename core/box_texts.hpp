#pragma once
// The fixed texts and captions of the program's message boxes, word for word and blank for
// blank: users and their documentation know them, and tests compare them. Texts made of
// pieces (a device name, a path) are built from these by the code that shows them.

namespace sonivel::box_texts {

// The application's own title: the caption of the error box of a failed command.
inline constexpr const char* kApplicationTitle = "Sonivel Meter Generator";

// Opening and cycling the capture stream (every one of these ends the program).
inline constexpr const char* kMeterErrorCaption = " Audio Level Meter Error";
inline constexpr const char* kCaptureFormatUnsuitable =
    "Your soundcard is not suitable for this program, the sampling format is not supported.";
inline constexpr const char* kCaptureInUse =
    "Soundcard input channel may be in use by another program.";
inline constexpr const char* kCapturePrepareFailed = "InPrepare error";
inline constexpr const char* kCaptureQueueFailed = "Add buffer error";
inline constexpr const char* kCaptureStartFailed = "Start error";
inline constexpr const char* kCaptureUnprepareFailed = "In-UnPrepare error";
inline constexpr const char* kCaptureRequeuePrepareFailed = "In Prepare error 2";
inline constexpr const char* kCaptureRequeueFailed = "Add buffer error 2";

// Opening the playback stream and writing the tone (these end the program too). Two boxes
// have the single word "Error" as their text and say what failed in the caption.
inline constexpr const char* kError = "Error";
inline constexpr const char* kLowerError = "error";
inline constexpr const char* kPlayFormatUnsupported = "Play format not supported";
inline constexpr const char* kPlayHandleFailed = "Problem creating play handle";
inline constexpr const char* kPlaybackPrepareFailed = "Out Prepare error";
inline constexpr const char* kToneWriteFailed = "Wave out error";

// A saved device name that no device has: DEVICE + kDeviceNotFoundMiddle + NAME +
// kDeviceNotFoundEnd, DEVICE being kInputDevice or kOutputDevice.
inline constexpr const char* kSonivelErrorCaption = " Sonivel Error";
inline constexpr const char* kInputDevice = "Input";
inline constexpr const char* kOutputDevice = "Output";
inline constexpr const char* kDeviceNotFoundMiddle = " device  \"";
inline constexpr const char* kDeviceNotFoundEnd =
    "\"  not found.\n\r\n\rThe default device will be used.";

// A frequency above half the sample rate.
inline constexpr const char* kWarningCaption = "Sonivel Warning";
inline constexpr const char* kFreqTooHigh = "Frequency is too high for the current SampleRate";

// Saving over an existing file: kOverwriteStart + PATH + kOverwriteEnd.
inline constexpr const char* kConfirmCaption = "Confirm";
inline constexpr const char* kOverwriteStart = "File ";
inline constexpr const char* kOverwriteEnd = " exists. Overwrite?";

// A help page that is not there: kHelpNotFound + PATH, caption kSonivelErrorCaption.
inline constexpr const char* kHelpNotFound = "Help not found - ";

} // namespace sonivel::box_texts
