# Debian packages of the kit, one per install component (cmake/Install.cmake),
# made by CPack's DEB generator: `./kit package` or `cpack -G DEB` in the
# build folder. Run-time dependencies on shared libraries come from
# dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kit)
set(CPACK_PACKAGE_VENDOR "The kit's developers")
set(CPACK_PACKAGE_CONTACT "The kit's developers <kit@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL jni java dump flows tools firmware)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_JNI_PACKAGE_NAME libpakto-jni)
set(CPACK_DEBIAN_JNI_PACKAGE_SECTION java)
set(CPACK_DEBIAN_JNI_DESCRIPTION "Pakto packet capture for Java - native library
 The JNI half of Pakto: through libpcap it lists capture devices, captures
 live or from files, decodes every frame into typed Java packet objects,
 sends frames and writes pcap files. Installed where the JVM looks for
 native libraries.")

set(CPACK_DEBIAN_JAVA_PACKAGE_NAME libpakto-java)
set(CPACK_DEBIAN_JAVA_PACKAGE_SECTION java)
set(CPACK_DEBIAN_JAVA_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_JAVA_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_JAVA_PACKAGE_DEPENDS "libpakto-jni (= ${PROJECT_VERSION}), java17-runtime-headless")
set(CPACK_DEBIAN_JAVA_DESCRIPTION "Pakto packet capture for Java - Java library
 The Java API of Pakto (packages pakto and pakto.packet) in
 /usr/share/java/pakto.jar, with its javadoc and sources jars and POM in
 /usr/share/maven-repo (${PAKTO_GROUP_ID}:${PAKTO_ARTIFACT_ID}:${PROJECT_VERSION}).")

set(CPACK_DEBIAN_DUMP_PACKAGE_NAME kit-dump)
set(CPACK_DEBIAN_DUMP_PACKAGE_SECTION net)
set(CPACK_DEBIAN_DUMP_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DUMP_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DUMP_PACKAGE_DEPENDS "libpakto-java (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DUMP_DESCRIPTION "tcpdump-like packet printer on Pakto
 kit-dump prints the packets of a capture file or a live interface, one
 line per frame, through the Pakto Java library.")

set(CPACK_DEBIAN_FLOWS_PACKAGE_NAME kit-flows)
set(CPACK_DEBIAN_FLOWS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FLOWS_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_FLOWS_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_FLOWS_PACKAGE_DEPENDS "libpakto-java (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_FLOWS_DESCRIPTION "conversation table and TCP stream follower on Pakto
 kit-flows prints one line per conversation (TCP, UDP, ICMP, other IP) of a
 capture file or a live interface; kit-follow prints or saves the bytes of
 TCP streams, with IP fragments and out-of-order segments put back together;
 kit-http, kit-dns and kit-tls print the HTTP exchanges, DNS messages and
 TLS handshakes (server name, JA3, JA3S) that the conversations carry.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kit-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "host tools for the kit's MIPS boot programs
 kit-jpeg checks a picture with the splash program's JPEG decoder,
 kit-gunzip a kernel with the boot wrapper's gzip decoder, kit-board runs
 a MIPS program in the board simulator; with kit-image, the image tool.")

set(CPACK_DEBIAN_FIRMWARE_PACKAGE_NAME kit-firmware)
set(CPACK_DEBIAN_FIRMWARE_PACKAGE_SECTION kernel)
set(CPACK_DEBIAN_FIRMWARE_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_FIRMWARE_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_FIRMWARE_DESCRIPTION "the kit's MIPS32 boot programs
 The splash program (a JPEG picture painted into the frame buffer at boot)
 and the boot wrapper (unpacks a gzip-compressed kernel and starts it), as
 ELF files and raw images in /usr/share/kit.")

include(CPack)
