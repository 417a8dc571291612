/* The C interface between the simulated libusb-1.0 library and the
 * simulator in the program that loaded it. The library exports the nine
 * libusb functions the string-descriptor transport uses plus
 * orvaneSimLibUsbInstall; every call is forwarded to the installed hooks.
 * Without hooks the library behaves as an empty bus. */
#ifndef ORVANE_SIM_LIBUSB_HOOKS_H
#define ORVANE_SIM_LIBUSB_HOOKS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct OrvaneSimLibUsbHooks {
    void* owner;
    /* libusb status (0 on success). */
    int (*init)(void* owner);
    void (*exit)(void* owner);
    /* A device number above 0, or 0 when there is no such device. */
    int (*open)(void* owner, uint16_t vendorId, uint16_t productId);
    void (*close)(void* owner, int device);
    int (*controlTransfer)(void* owner, int device, uint8_t requestType, uint8_t request, uint16_t value,
                           uint16_t index, unsigned char* data, uint16_t length, unsigned int timeoutMs);
    /* Devices on the bus, or a negative libusb error. */
    int (*deviceCount)(void* owner);
    /* Ids of device i (0-based); non-zero when its descriptor cannot be read. */
    int (*deviceIds)(void* owner, int i, uint16_t* vendorId, uint16_t* productId);
};

typedef void (*OrvaneSimLibUsbInstallFn)(const struct OrvaneSimLibUsbHooks* hooks);

#ifdef __cplusplus
}
#endif

#endif
