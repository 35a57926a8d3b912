// IPv6 header decoder (RFC 2460) with its extension headers: hop-by-hop and
// destination options, routing, fragment, and authentication (RFC 4302).
#include "codec/decoders.h"
#include "pakto.h"

namespace {

constexpr int HOP_BY_HOP = 0, ROUTING = 43, FRAGMENT = 44, AUTHENTICATION = 51, DESTINATION = 60;
// Fixed part of an authentication header: next header, length, reserved,
// security parameters index, sequence number.
constexpr int AH_FIXED = 12;
constexpr int IPV6_ADDRESS = 16;

bool isExtension(int h) {
  return h == HOP_BY_HOP || h == ROUTING || h == FRAGMENT || h == AUTHENTICATION || h == DESTINATION;
}

// Size of the extension header of type `h` at `ext`, or 0 when it cannot be
// walked: it runs past the `remaining` captured bytes, or (authentication)
// it is shorter than its own fixed part.
int extensionSize(int h, const uint8_t *ext, int remaining) {
  if (remaining < 2) return 0;
  int size;
  switch (h) {
    case FRAGMENT: size = 8; break;
    case AUTHENTICATION: size = (ext[1] + 2) * 4; break;
    default: size = (ext[1] + 1) * 8; break;
  }
  if (size > remaining) return 0;
  if (h == AUTHENTICATION && size < AH_FIXED) return 0;
  return size;
}

// Hands one extension header to a new IPv6Option and adds it to the packet.
bool decodeExtension(JNIEnv *env, jobject packet, int h, const uint8_t *ext, int size) {
  const JavaBindings &b = javaBindings;
  jobject option = env->AllocObject(b.IPv6Option);
  if (!option) return false;
  env->CallVoidMethod(option, b.IPv6Option_setValue, static_cast<jbyte>(h), static_cast<jbyte>(ext[0]),
                      static_cast<jbyte>(ext[1]));
  if (!env->ExceptionCheck()) {
    switch (h) {
      case HOP_BY_HOP:
      case DESTINATION: {
        // The options area: everything after the next-header and length bytes.
        jbyteArray data = newBytes(env, ext + 2, size - 2);
        if (data) {
          env->CallVoidMethod(option, b.IPv6Option_setOptionData, data);
          env->DeleteLocalRef(data);
        }
        break;
      }
      case ROUTING: {
        // Addresses of the type 0 layout: length byte / 2 of them from byte 8.
        const int count = ext[1] / 2;
        jobjectArray addresses = env->NewObjectArray(count, b.byteArray, nullptr);
        for (int i = 0; addresses && i < count; i++) {
          jbyteArray address = newBytes(env, ext + 8 + IPV6_ADDRESS * i, IPV6_ADDRESS);
          if (!address) break;
          env->SetObjectArrayElement(addresses, i, address);
          env->DeleteLocalRef(address);
        }
        if (addresses && !env->ExceptionCheck()) {
          env->CallVoidMethod(option, b.IPv6Option_setRoutingOption, static_cast<jbyte>(ext[2]),
                              static_cast<jbyte>(ext[3]), addresses);
        }
        if (addresses) env->DeleteLocalRef(addresses);
        break;
      }
      case FRAGMENT: {
        const uint16_t w = get16(ext + 2);
        env->CallVoidMethod(option, b.IPv6Option_setFragmentOption, static_cast<jshort>(w & 0xFFF8),
                            static_cast<jboolean>((w & 1) != 0), static_cast<jint>(get32(ext + 4)));
        break;
      }
      case AUTHENTICATION: {
        env->CallVoidMethod(option, b.IPv6Option_setAHOption, static_cast<jint>(get32(ext + 4)),
                            static_cast<jint>(get32(ext + 8)));
        if (env->ExceptionCheck()) break;
        // The integrity check value: the header after its fixed part.
        jbyteArray icv = newBytes(env, ext + AH_FIXED, size - AH_FIXED);
        if (icv) {
          env->CallVoidMethod(option, b.IPv6Option_setOptionData, icv);
          env->DeleteLocalRef(icv);
        }
        break;
      }
      default: break;
    }
  }
  if (!env->ExceptionCheck()) env->CallVoidMethod(packet, b.IPPacket_addOptionHeader, option);
  env->DeleteLocalRef(option);
  return !env->ExceptionCheck();
}

}  // namespace

Ipv6Walk walkIPv6(const uint8_t *header, int available) {
  int position = IPV6_HEADER;
  int link = 6;
  int h = header[6];
  int fragment = 0, fragmentLink = 0;
  while (isExtension(h)) {
    const int size = extensionSize(h, header + position, available - position);
    if (size == 0) break;
    if (h == FRAGMENT && fragment == 0) {
      fragment = position;
      fragmentLink = link;
    }
    link = position;
    h = header[position];
    position += size;
  }
  return {position, h, fragment, fragmentLink};
}

int decodeIPv6(JNIEnv *env, jobject packet, const uint8_t *header, int available) {
  const JavaBindings &b = javaBindings;
  const uint32_t word = get32(header);
  jbyteArray src = newBytes(env, header + 8, IPV6_ADDRESS);
  jbyteArray dst = src ? newBytes(env, header + 24, IPV6_ADDRESS) : nullptr;
  if (dst) {
    env->CallVoidMethod(packet, b.IPPacket_setIPv6Value, static_cast<jbyte>(6),
                        static_cast<jbyte>((word >> 20) & 0xFF), static_cast<jint>(word & 0xFFFFF),
                        static_cast<jshort>(get16(header + 4)), static_cast<jbyte>(header[6]),
                        static_cast<jshort>(header[7]), src, dst);
  }
  if (src) env->DeleteLocalRef(src);
  if (dst) env->DeleteLocalRef(dst);
  if (env->ExceptionCheck()) return JAVA_EXCEPTION;

  int position = IPV6_HEADER;
  int h = header[6];
  while (isExtension(h)) {
    const uint8_t *ext = header + position;
    const int size = extensionSize(h, ext, available - position);
    if (size == 0) break;
    if (!decodeExtension(env, packet, h, ext, size)) return JAVA_EXCEPTION;
    h = ext[0];
    position += size;
  }
  return position;
}
