# The image tool on a table of kernels and layouts: what it builds, what it
# refuses (and the reason it names), and that the defaults give the build's
# own image byte for byte. Arguments: TOOL, DIR (scratch), KERNEL_BIN and
# KERNEL_ELF (the test kernel), INITRD (the default initrd), BUILT (the
# build's bootwrap.elf), BSS_KERNEL (an ELF kernel above the heap whose
# zero-filled part ends at 0x85F00004), OBJCOPY.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})

function(run_sh command)
  execute_process(COMMAND sh -c "${command}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "set-up failed: ${command}")
  endif()
endfunction()

# Inputs. The kernels of zeros compress to almost nothing, so that only
# their unpacked size matters.
run_sh("gzip -9 -n -c '${KERNEL_BIN}' > '${DIR}/kernel.gz'")
run_sh("cat '${DIR}/kernel.gz' '${DIR}/kernel.gz' > '${DIR}/two_members.gz'")
run_sh("cp '${DIR}/kernel.gz' '${DIR}/padded.gz' && head -c 100 /dev/zero >> '${DIR}/padded.gz'")
run_sh("head -c -8 '${DIR}/kernel.gz' > '${DIR}/bad_crc.gz' && printf 'XXXXXXXX' >> '${DIR}/bad_crc.gz'")
run_sh("gzip -9 -n -c '${KERNEL_ELF}' > '${DIR}/vmlinux.gz'")
run_sh("cp '${KERNEL_ELF}' '${DIR}/be_kernel.elf' && printf '\\002' | dd of='${DIR}/be_kernel.elf' bs=1 seek=5 conv=notrunc 2>/dev/null")
run_sh("printf 'kernel\\n' > '${DIR}/tiny.bin' && : > '${DIR}/empty.bin'")
# 0x802E0FF8 - 0x80100000 = 0x1E0FF8 bytes fit below the initrd block.
run_sh("truncate -s 1970168 '${DIR}/fits.bin' && truncate -s 1970169 '${DIR}/too_long.bin'")
# 0x82000000 - 0x802E0FF8 - 8: the largest payload whose copy ends at the wrapper.
run_sh("truncate -s 30535681 '${DIR}/initrd_over_wrapper.bin' && head -c 1000 /dev/urandom > '${DIR}/initrd_small.bin'")

# case(NAME OK|FAIL|WARN "fragment of stderr" tool arguments...): exit 0
# (WARN: with the fragment as a warning) or 1 with the fragment.
function(case name outcome fragment)
  execute_process(COMMAND ${TOOL} ${ARGN} -o ${DIR}/${name}.elf RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(outcome STREQUAL "FAIL")
    set(want 1)
  else()
    set(want 0)
  endif()
  if(NOT rc EQUAL want)
    message(FATAL_ERROR "${name}: exit ${rc}, expected ${want}\n${out}${err}")
  endif()
  string(FIND "${err}" "${fragment}" at)
  if(at EQUAL -1 OR (outcome STREQUAL "OK" AND NOT err STREQUAL ""))
    message(FATAL_ERROR "${name}: stderr '${err}' does not match '${fragment}' for ${outcome}")
  endif()
  if(outcome STREQUAL "FAIL" AND (EXISTS ${DIR}/${name}.elf OR NOT err MATCHES "^[^\n]*\n$"))
    message(FATAL_ERROR "${name}: a refusal wrote an image or more than one line: ${err}")
  endif()
  if(NOT outcome STREQUAL "FAIL" AND NOT EXISTS ${DIR}/${name}.bin)
    message(FATAL_ERROR "${name}: no flash image beside the ELF file")
  endif()
endfunction()

set(d ${DIR})
case(raw            OK   "" --kernel ${KERNEL_BIN} --initrd ${INITRD})
case(elf            OK   "" --kernel ${KERNEL_ELF} --initrd ${INITRD})
case(gzip           OK   "" --kernel ${d}/kernel.gz --initrd ${INITRD})
case(gzip_padded    OK   "" --kernel ${d}/padded.gz --initrd ${INITRD})
case(no_initrd      OK   "" --kernel ${KERNEL_BIN})
case(fits           OK   "" --kernel ${d}/fits.bin --entry 0x80100000 --initrd ${d}/initrd_small.bin)
case(too_long       FAIL "the kernel 0x80100000-0x802E0FF9 overlaps the initrd copy 0x802E0FF8-0x802E13E8"
     --kernel ${d}/too_long.bin --entry 0x80100000 --initrd ${d}/initrd_small.bin)
case(too_long_alone OK   "" --kernel ${d}/too_long.bin --entry 0x80100000)
case(into_wrapper   FAIL "the kernel 0x81F00000-0x82072528 overlaps the wrapper with its image 0x82000000-"
     --kernel ${KERNEL_BIN} --load 0x81F00000 --entry 0x81F00000)
case(into_heap      FAIL "overlaps the decoder's heap 0x84000000-0x85000000" --kernel ${KERNEL_BIN} --load 0x83FF0000)
case(past_memory    FAIL "the kernel 0x87700000-0x87872528 runs past memory" --kernel ${KERNEL_BIN} --load 0x87700000)
case(initrd_over    FAIL "the initrd copy 0x802E0FF8-0x82000001 overlaps the wrapper with its image"
     --kernel ${d}/tiny.bin --entry 0x80100000 --initrd ${d}/initrd_over_wrapper.bin)
case(initrd_moved   OK   "" --kernel ${KERNEL_BIN} --initrd ${INITRD} --initrd-at 0x80400000)
case(initrd_odd     FAIL "the initrd address 0x80400002 is not a multiple of 4"
     --kernel ${KERNEL_BIN} --initrd ${INITRD} --initrd-at 0x80400002)
case(user_segment   FAIL "the load address 0x00100000 is not a kernel-segment address" --kernel ${KERNEL_BIN} --load 0x100000)
case(entry_outside  WARN "warning: ${KERNEL_BIN}: the entry address 0x80000400 lies outside the kernel 0x80100000-"
     --kernel ${KERNEL_BIN} --entry 0x80000400)
case(bad_crc        FAIL "not a valid gzip member: crc error" --kernel ${d}/bad_crc.gz)
case(two_members    FAIL "401017 bytes follow the first gzip member" --kernel ${d}/two_members.gz)
case(gzipped_elf    FAIL "the gzip member holds an ELF file" --kernel ${d}/vmlinux.gz)
case(big_endian     FAIL "not a 32-bit little-endian ELF file" --kernel ${d}/be_kernel.elf)
case(empty          FAIL "empty kernel" --kernel ${d}/empty.bin)
case(missing        FAIL "No such file or directory" --kernel ${d}/missing.bin)
case(table_size     OK   "" --kernel ${KERNEL_BIN} --zimage-size 751476)
case(bad_size       FAIL "must be a multiple of 4" --kernel ${KERNEL_BIN} --zimage-size 751478)
# QEMU's Malta: the initrd payload 64 KiB-aligned above the heap, or above
# a kernel's zero-filled part; RAM up to 256 MiB.
case(malta          OK   "" --board malta --kernel ${KERNEL_BIN} --initrd ${INITRD})
case(malta_bss      OK   "" --board malta --kernel ${BSS_KERNEL} --initrd ${INITRD})
case(malta_at       OK   "" --board malta --kernel ${KERNEL_BIN} --initrd ${INITRD} --initrd-at 0x88000000)
case(malta_high     OK   "" --board malta --kernel ${KERNEL_BIN} --load 0x8FE00000 --entry 0x8FE00000)
case(malta_past_ram FAIL "the initrd payload 0x90000000-0x90000FFD, above the kernel, the wrapper and the heap, runs past memory (RAM ends at physical 0x10000000 on QEMU's MIPS Malta)"
     --board malta --kernel ${KERNEL_BIN} --load 0x8FE80000 --entry 0x8FE80000 --initrd ${INITRD})
case(device_ram     FAIL "runs past memory (RAM ends at physical 0x07800000, the frame buffer)"
     --board device --kernel ${KERNEL_BIN} --load 0x8FE00000 --entry 0x8FE00000)

# .image as the wrapper reads it: the member gzip -9 -n makes, zeros to a
# word boundary, "DRNI", the payload length and the payload.
file(READ ${d}/kernel.gz member HEX)
file(READ ${INITRD} payload HEX)
file(SIZE ${INITRD} payload_size)
set(length_le "")
foreach(shift 0 8 16 24)
  math(EXPR byte "((${payload_size} >> ${shift}) & 255) + 256" OUTPUT_FORMAT HEXADECIMAL)  # 0x1NN
  string(SUBSTRING "${byte}" 3 2 byte)
  string(APPEND length_le "${byte}")
endforeach()
string(LENGTH "${member}" member_hex)
math(EXPR pad "(4 - (${member_hex} / 2) % 4) % 4")
string(REPEAT "00" ${pad} zeros)
file(READ ${d}/raw.bin image HEX OFFSET 61440)  # IMAGE_BASE - WRAPPER_BASE
if(NOT image STREQUAL "${member}${zeros}44524e49${length_le}${payload}")
  message(FATAL_ERROR "raw.bin: .image is not member, padding and initrd block")
endif()

# A kernel as ELF file, as raw binary and as gzip member give the same
# bytes; with the build's defaults, the build's own image; the flash image
# is what objcopy makes of the ELF file.
set(same "elf.elf|${d}/raw.elf" "gzip.elf|${d}/raw.elf" "gzip_padded.elf|${d}/raw.elf")
if(BUILT)
  get_filename_component(built_dir ${BUILT} DIRECTORY)
  get_filename_component(built_name ${BUILT} NAME_WE)
  list(APPEND same "raw.elf|${BUILT}" "raw.bin|${built_dir}/${built_name}.bin")
endif()
foreach(pair ${same})
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 made)
  list(GET pair 1 reference)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${d}/${made} ${reference} RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${made} differs from ${reference}")
  endif()
endforeach()
execute_process(COMMAND ${OBJCOPY} -O binary ${d}/initrd_moved.elf ${d}/objcopy.bin)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${d}/objcopy.bin ${d}/initrd_moved.bin RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "the flash image differs from objcopy's")
endif()

# The listing, of an ELF file and of a flash image.
function(listing image)
  execute_process(COMMAND ${TOOL} -l ${image} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "-l ${image}: exit ${rc}: ${err}")
  endif()
  foreach(line ${ARGN})
    string(FIND "${out}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "-l ${image} lacks '${line}':\n${out}")
    endif()
  endforeach()
endfunction()
listing(${d}/initrd_moved.bin "Kernel Member: 401017 bytes at 0x8200F000 (KERNEL_GZ_SIZE 401020), name (none), CRC-32 0x"
        "Data Size:     1516840 bytes unpacked" "Load Address:  0x80100000" "Entry Point:   0x80272040"
        "Initrd:        4093 bytes, block copied to 0x803FFFF8-0x80400FFD (payload at 0x80400000)")
listing(${d}/table_size.elf "(KERNEL_GZ_SIZE 751476)" "Initrd:        none"
        "Board:         device (the kit's device), console at physical 0x1E000010")
listing(${d}/malta.bin "Board:         malta (QEMU's MIPS Malta), console at physical 0x180003F8"
        "Initrd:        4093 bytes, block copied to 0x8500FFF8-0x85010FFD (payload at 0x85010000)"
        "Kernel Args:   rd_start=0x85010000 rd_size=4093")
listing(${d}/malta_bss.elf "Load Address:  0x85100000" "(payload at 0x85F10000)" "rd_start=0x85F10000 rd_size=4093")
listing(${d}/malta_at.elf "rd_start=0x88000000 rd_size=4093")
foreach(image raw malta_high)
  execute_process(COMMAND ${TOOL} -l ${d}/${image}.elf OUTPUT_VARIABLE out)
  if(out MATCHES "Kernel Args")
    message(FATAL_ERROR "${image}: kernel arguments listed for a device image or one without initrd:\n${out}")
  endif()
endforeach()
execute_process(COMMAND ${TOOL} -l ${KERNEL_BIN} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "testkernel.bin: neither a bootwrap nor a splash image")
  message(FATAL_ERROR "-l of a kernel: exit ${rc}: ${err}")
endif()

# Usage mistakes: exit 2.
foreach(args "--kernel;${KERNEL_BIN}" "--kernel;${KERNEL_BIN};--load;0x8010000G;-o;x.elf"
             "--kernel;${KERNEL_BIN};--splash;x.jpg;-o;x.elf" "-l;${BUILT};-o;x.elf" "--initrd-at;0x80400000;--kernel;${KERNEL_BIN};-o;x.elf"
             "--kernel;${KERNEL_BIN};--board;sgi;-o;x.elf" "--splash;x.jpg;--board;malta;-o;x.elf")
  execute_process(COMMAND ${TOOL} ${args} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 2)
    message(FATAL_ERROR "${args}: exit ${rc}, expected 2: ${err}")
  endif()
endforeach()
