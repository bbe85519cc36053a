/*
 * Turns a client code into its text, a channel count into a speaker mask, and a list position into
 * a name that tells equal endpoints apart. The functions keep no state and answer unmatched input
 * with a fallback value.
 */
#include "audio_io/devices/AudioEndpoint.h"

// Codes without a case, Ok and UnsupportedFormat among them, share the empty text, so an empty
// answer does not mean success.
const char* clientCodeText(ClientCode code) {
    switch (code) {
        case ClientCode::AlreadyInitialized:
            return "Audio Client Already Initialized";
        case ClientCode::WrongEndpointType:
            return "AUDCLNT_E_WRONG_ENDPOINT_TYPE";
        case ClientCode::BufferSizeNotAligned:
            return "AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED";
        case ClientCode::BufferSizeError:
            return "AUDCLNT_E_BUFFER_SIZE_ERROR";
        case ClientCode::InvalidDevicePeriod:
            return "AUDCLNT_E_INVALID_DEVICE_PERIOD";
        case ClientCode::DeviceInvalidated:
            return "AUDCLNT_E_DEVICE_INVALIDATED";
        case ClientCode::DeviceInUse:
            return "AUDCLNT_E_DEVICE_IN_USE";
        case ClientCode::EndpointCreateFailed:
            return "AUDCLNT_E_ENDPOINT_CREATE_FAILED";
        case ClientCode::ExclusiveModeNotAllowed:
            return "Exclusive Mode Not Allowed";
        case ClientCode::BufDurationPeriodNotEqual:
            return "AUDCLNT_E_BUFDURATION_PERIOD_NOT_EQUAL";
        case ClientCode::ServiceNotRunning:
            return "AUDCLNT_E_SERVICE_NOT_RUNNING";
        case ClientCode::OutOfMemory:
            return "E_OUTOFMEMORY";
        case ClientCode::InvalidArg:
            return "E_INVALIDARG";
        default:
            return "";
    }
}

// 0x60F sets bits 0 to 3, 9 and 10, six bits for six channels; counts without a case get the
// stereo mask.
uint32_t channelMaskFor(int channels) {
    switch (channels) {
        case 8:
            return 255;
        case 6:
            return 0x60F;
        case 4:
            return 15;
        default:
            return 3;
    }
}

// With names A, B, A, A, index 3 finds two earlier equals and gives "A #2"; index -1 gives an
// empty string.
std::string endpointDisplayName(const std::vector<std::string>& names, int index) {
    if (index < 0 || index >= static_cast<int>(names.size())) return std::string();
    int same = 0;
    for (int i = 0; i < index; ++i)
        if (names[i] == names[index]) ++same;
    return same > 0 ? names[index] + " #" + std::to_string(same) : names[index];
}
