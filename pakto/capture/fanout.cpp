// Fan-out: the captor's packet socket joins a Linux PACKET_FANOUT group, in
// which the kernel hands each frame of the interface to one member only.
#include <linux/if_packet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "capture/capture.h"

namespace {

// The Java side's modes, in the order of its enum FanoutMode.
constexpr int MODES[] = {PACKET_FANOUT_HASH, PACKET_FANOUT_LB, PACKET_FANOUT_CPU};

}  // namespace

// Class:     pakto_PaktoCaptor
// Method:    nativeJoinFanout
// Signature: (IIZ)I
// Joins group `group` (0 to 65535), or a new group with an id of the
// kernel's choosing when `group` is -1, in mode `mode` (an index of MODES),
// with IP fragments reassembled first when `defragment` is set (so that all
// fragments of a datagram go to one member). Result: the group's id, or -1
// with the reason in errbuf.
extern "C" JNIEXPORT jint JNICALL Java_pakto_PaktoCaptor_nativeJoinFanout(JNIEnv *env, jobject self, jint group,
                                                                           jint mode, jboolean defragment) {
  InstanceSlot *slot = openCaptorSlot(env, self);
  if (!slot) return -1;
  const int fd = pcap_fileno(slot->handle);
  if (!slot->live || fd < 0) {
    std::snprintf(slot->errbuf, sizeof slot->errbuf, "fan-out needs a live capture");
    return -1;
  }
  if (mode < 0 || mode >= static_cast<int>(sizeof MODES / sizeof MODES[0])) {
    std::snprintf(slot->errbuf, sizeof slot->errbuf, "no fan-out mode %d", static_cast<int>(mode));
    return -1;
  }
  const bool fresh = group < 0;
  const int flags = (defragment ? PACKET_FANOUT_FLAG_DEFRAG : 0) | (fresh ? PACKET_FANOUT_FLAG_UNIQUEID : 0);
  // The kernel's argument: group id in the low 16 bits, mode and flags above.
  const int arg = (fresh ? 0 : (group & 0xFFFF)) | (MODES[mode] | flags) << 16;
  if (setsockopt(fd, SOL_PACKET, PACKET_FANOUT, &arg, sizeof arg) != 0) {
    std::snprintf(slot->errbuf, sizeof slot->errbuf, "PACKET_FANOUT: %s", std::strerror(errno));
    return -1;
  }
  int joined = 0;
  socklen_t length = sizeof joined;
  if (getsockopt(fd, SOL_PACKET, PACKET_FANOUT, &joined, &length) != 0) {
    std::snprintf(slot->errbuf, sizeof slot->errbuf, "PACKET_FANOUT: %s", std::strerror(errno));
    return -1;
  }
  return joined & 0xFFFF;
}
