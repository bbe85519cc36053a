// A HID controller faked in user space (sysfs, udev and the device node), listed,
// opened and written through the real hidapi. The body runs in a child process under
// umockdev's preload library; with its ioctl handler the node never polls readable, so
// input reports are covered by the in-process back end instead.
#include <gtest/gtest.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "ControllerTestSupport.h"
#include "MatchingRig.h"
#include "controllers/ControllerScreens.h"
#include "platform/hid/HidapiSystem.h"
#include "tests/support/TestSupport.h"

using namespace corvane;

namespace {

// umockdev's device description: P gives the sysfs path, N the node, L a symlink, E a udev
// property, A a text attribute and H a binary one in hex. Four linked entries, from hidraw node up
// to USB device, let a walk over parents find the names and ids. The H bytes repeat kDescriptor
// below, and 1234 and 5678 recur in onIoctl, so a change to one has to be made in the others.
const char* const kFakeDevice =
    R"(P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/0003:1234:5678.0001/hidraw/hidraw0
N: hidraw0
L: device=../../../0003:1234:5678.0001
E: DEVNAME=/dev/hidraw0
E: SUBSYSTEM=hidraw
E: MAJOR=245
E: MINOR=0

P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/0003:1234:5678.0001
E: DRIVER=hid-generic
E: HID_ID=0003:00001234:00005678
E: HID_NAME=Test Maker Test DJ Controller
E: HID_PHYS=usb-0000:00:14.0-1/input0
E: HID_UNIQ=SN0001
E: MODALIAS=hid:b0003g0001v00001234p00005678
E: SUBSYSTEM=hid
H: report_descriptor=0600FF0901A10115002600FF7508950409018102950409029102C0

P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0
E: DEVTYPE=usb_interface
E: INTERFACE=3/0/0
E: PRODUCT=1234/5678/100
E: SUBSYSTEM=usb
A: bInterfaceClass=03
A: bInterfaceNumber=00
A: bInterfaceProtocol=00
A: bInterfaceSubClass=00
A: bNumEndpoints=02

P: /devices/pci0000:00/0000:00:14.0/usb1/1-1
N: bus/usb/001/002
E: BUSNUM=001
E: DEVNAME=/dev/bus/usb/001/002
E: DEVNUM=002
E: DEVTYPE=usb_device
E: PRODUCT=1234/5678/100
E: SUBSYSTEM=usb
A: bcdDevice=0100
A: busnum=1
A: devnum=2
A: idProduct=5678
A: idVendor=1234
A: manufacturer=Test Maker
A: product=Test DJ Controller
A: serial=SN0001
A: speed=12
)";

// The second P path above with /sys in front: the HID parent, not the hidraw node beneath it. The
// body expects it as the listed number and passes it back to open.
const char* const kIdentity =
    "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/0003:1234:5678.0001";

// Four input and four output bytes, no report numbers.
const guint8 kDescriptor[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00,
                              0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x04, 0x09, 0x01,
                              0x81, 0x02, 0x95, 0x04, 0x09, 0x02, 0x91, 0x02, 0xC0};

// Guards gWritten, which the handler thread fills and the test body reads.
std::mutex gWrittenLock;
std::vector<std::vector<uint8_t>> gWritten;

// Answers the ioctls on the fake node. Returning TRUE claims the request, so every branch has to
// complete it first, or the caller would stay blocked.
gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    gint32 size = sizeof kDescriptor;
    if (request == HIDIOCGRDESCSIZE) {
        umockdev_ioctl_data_update(arg, 0, reinterpret_cast<guint8*>(&size), 4);
    } else if (request == HIDIOCGRDESC) {
        umockdev_ioctl_data_update(arg, 0, reinterpret_cast<guint8*>(&size), 4);
        // The kernel's struct starts with a four-byte size, so the 27 descriptor bytes go in at
        // offset 4.
        umockdev_ioctl_data_update(arg, 4, const_cast<guint8*>(kDescriptor), sizeof kDescriptor);
    } else if (request == HIDIOCGRAWINFO) {
        hidraw_devinfo info{3, 0x1234, 0x5678};
        umockdev_ioctl_data_update(arg, 0, reinterpret_cast<guint8*>(&info), sizeof info);
    } else {
        // Any other request fails with -1 and EINVAL, as an ioctl the driver does not know would.
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return TRUE;
    }
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
}

gboolean onWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    guint8* bytes = nullptr;
    gint length = 0;
    umockdev_ioctl_data_retrieve(arg, &bytes, &length);
    {
        // The report is stored before the write is completed, so once the writer's call has
        // returned its bytes are already in gWritten and the test needs no wait. The inner scope
        // drops the lock before the reply.
        std::lock_guard<std::mutex> hold(gWrittenLock);
        gWritten.emplace_back(bytes, bytes + std::max(length, 0));
    }
    // Completing with the full length reports the whole buffer as written; a smaller number would
    // look like a short write.
    umockdev_ioctl_client_complete(client, glong(length), 0);
    return TRUE;
}

// The handler answers in the main context of a thread of its own.
struct HandlerThread {
    explicit HandlerThread(UMockdevTestbed* bed) : testbed(bed) {}
    UMockdevTestbed* testbed;
    GMainLoop* loop = nullptr;
    std::mutex lock;
    std::condition_variable ready;
    // Both are set under the lock. started is separate from attached so that a failed attach still
    // wakes the waiting test, which then fails on attached instead of hanging.
    bool attached = false, started = false;

    static gpointer run(gpointer self) {
        auto* t = static_cast<HandlerThread*>(self);
        GMainContext* context = g_main_context_new();
        // Pushed before the handler is made and attached, so that its requests are served by the
        // context this thread's loop runs. The test's own thread is blocked inside hidapi calls
        // meanwhile and could not answer them.
        g_main_context_push_thread_default(context);
        UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(onIoctl), nullptr);
        g_signal_connect(handler, "handle-write", G_CALLBACK(onWrite), nullptr);
        GError* error = nullptr;
        const bool attached =
            umockdev_testbed_attach_ioctl(t->testbed, "/dev/hidraw0", handler, &error);
        if (error) g_error_free(error);
        // Made before started is set, because the test takes that flag to mean that loop can be
        // used to stop the thread.
        t->loop = g_main_loop_new(context, FALSE);
        {
            std::lock_guard<std::mutex> hold(t->lock);
            t->attached = attached;
            t->started = true;
        }
        t->ready.notify_all();
        g_main_loop_run(t->loop);
        return nullptr;
    }
};

}  // namespace

// Runs in the child started below, under the preload library.
TEST(HidUmockdev, DISABLED_Body) {
    UMockdevTestbed* testbed = umockdev_testbed_new();
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, kFakeDevice, &error));
    HandlerThread handler(testbed);
    GThread* thread = g_thread_new("hid-handler", &HandlerThread::run, &handler);
    {
        std::unique_lock<std::mutex> hold(handler.lock);
        // The predicate covers a notification that came before the wait began, as well as spurious
        // wakeups.
        handler.ready.wait(hold, [&] { return handler.started; });
    }
    ASSERT_TRUE(handler.attached);
    platform_hid::setHidSystem(std::make_unique<platform_hid::HidapiSystem>());

    // Listed after the keyboard (no MIDI inputs here) with its sysfs path as number.
    controllertest::useMemoryMidi();
    std::string name, number;
    int type = 0;
    ASSERT_TRUE(enumerateInputDevices(1, name, number, type));
    EXPECT_EQ(name, "HID - Test DJ Controller");
    EXPECT_EQ(number, kIdentity);
    EXPECT_EQ(type, kControllerHid);
    // OSC directly at index 2 shows that the fake device is listed once only.
    ASSERT_TRUE(enumerateInputDevices(2, name, number, type));
    EXPECT_EQ(name, "OSC");

    // The lengths come from the descriptor; the output report goes out whole.
    controllertest::MatchingRig rig("", "HID");
    ASSERT_TRUE(rig.device->open("HID - Test DJ Controller", kControllerHid, kIdentity));
    // Four data bytes of eight bits each, plus one leading byte for the report number, which is
    // there even though the descriptor declares none.
    EXPECT_EQ(rig.device->inputReportLength, 5);
    EXPECT_EQ(rig.device->outputReportLength, 5);
    BytePattern led;
    led.values = {2, 0, 8, 0, 0x5A};
    ASSERT_TRUE(BytePattern::send(led, rig.device.get(), 0));
    // Repeated updates must not send the report again: the three writes counted below are this one
    // and the picture's two chunks.
    rig.device->update();
    rig.device->update();
    // A screen's picture goes out as whole 65-byte reports: 100 JPEG bytes and their
    // length make two chunks.
    sendPictureReports(rig.device.get(), std::string(100, '\x55'));
    rig.device->close();
    {
        std::lock_guard<std::mutex> hold(gWrittenLock);
        // Asserted, not merely expected, since the lines below index all three entries.
        ASSERT_EQ(gWritten.size(), 3u);
        EXPECT_EQ(gWritten[0], (std::vector<uint8_t>{0, 0, 0, 0x5A, 0}));
        // Entry 0 is the earlier report, so i is also the chunk number, 1 then 2. After the seven
        // header bytes each report has 65 - 7 = 58 left: 100 picture bytes overflow one report
        // but, with their length, fit in the 116 of two.
        for (size_t i = 1; i < 3; ++i) {
            ASSERT_EQ(gWritten[i].size(), 65u);
            EXPECT_EQ((std::vector<uint8_t>(gWritten[i].begin(), gWritten[i].begin() + 7)),
                      (std::vector<uint8_t>{0, 0x12, 0x30, 0, 0, uint8_t(i), 2}));
        }
        // The first chunk's payload opens with the length, 100; the second's goes straight on with
        // picture bytes.
        EXPECT_EQ(gWritten[1][7], 100);
        EXPECT_EQ(gWritten[2][7], 0x55);
    }
    platform_hid::setHidSystem(nullptr);

    // Quitting the loop lets run() return. The join comes before the testbed is released and
    // before handler leaves the stack, as the thread uses both.
    g_main_loop_quit(handler.loop);
    g_thread_join(thread);
    g_object_unref(testbed);
}

TEST(HidUmockdev, ListsOpensAndWritesThroughHidapi) {
    // readlink adds no terminator, so the zeroed array and the size less one keep the path a valid
    // C string.
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // Options already set are kept and come first: a=1 becomes
    // a=1:verify_asan_link_order=0:detect_leaks=0. Unset gives null, and then only the two new
    // ones are passed.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The preload library comes before the sanitizer runtime in the child's list.
    const std::string command =
        std::string("ASAN_OPTIONS='") + (asan ? std::string(asan) + ":" : "") +
        "verify_asan_link_order=0:detect_leaks=0' umockdev-wrapper '" + self +
        "' --gtest_filter=HidUmockdev.DISABLED_Body --gtest_also_run_disabled_tests 2>&1";
    int status = -1;
    const std::string output = testsupport::runCommand(command, &status);
    EXPECT_EQ(status, 0) << output;
    // The exit status alone is not enough: googletest also returns 0 when the filter matches no
    // test, for instance after the body is renamed.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}
