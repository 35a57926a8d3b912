# Device list, encoders, sending and the capture-file writer.
set(PAKTO_SEND_SOURCES
  device_list.cpp
  sender.cpp
  batch_send.cpp
  writer.cpp
  java_arrays.cpp
  dump_file.cpp
  capture_file_writer.cpp
  checksum.cpp
  ethernet_encode.cpp
  arp_encode.cpp
  ipv4_encode.cpp
  ipv6_encode.cpp
  tcp_encode.cpp
  udp_encode.cpp
  icmp_encode.cpp)
