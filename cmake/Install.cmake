# What `cmake --install` puts where, in GNU install directories under the
# prefix; each file belongs to the component of the Debian package that
# ships it (cmake/Package.cmake):
#
#   jni       lib/<multiarch>/jni/libPakto.so.VERSION, .so.MAJOR, .so
#   java      share/java/pakto-VERSION.jar, pakto.jar -> pakto-VERSION.jar;
#             share/maven-repo/GROUP/pakto/VERSION/: jar (a link), POM,
#             javadoc and sources jars; share/maven-repo/GROUP/pakto/maven-metadata.xml
#   dump      bin/kit-dump (launcher), share/man/man1/kit-dump.1
#   flows     bin/kit-flows, kit-follow, kit-http, kit-dns, kit-tls (launchers) and their man pages
#   tools     bin/kit-jpeg, kit-gunzip, kit-board, kit-image; the other man
#             pages; the image tool's data in share/kit/
#   firmware  share/kit/: splash.elf/.bin, bootwrap.elf/.bin
include(GNUInstallDirs)

# The JVM of Debian looks in /usr/lib/<multiarch>/jni by default.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(kit_jni_default lib/${CMAKE_LIBRARY_ARCHITECTURE}/jni)
else()
  set(kit_jni_default ${CMAKE_INSTALL_LIBDIR}/jni)
endif()
set(KIT_INSTALL_JNIDIR ${kit_jni_default} CACHE STRING "Directory of libPakto.so, relative to the prefix")
set(KIT_INSTALL_DATAROOT ${CMAKE_INSTALL_DATADIR}/kit)

# --- native library ---------------------------------------------------------
set_target_properties(Pakto PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
install(TARGETS Pakto
  LIBRARY DESTINATION ${KIT_INSTALL_JNIDIR} COMPONENT jni NAMELINK_COMPONENT jni)

# --- jar, and the same as a Maven repository ----------------------------------
set(kit_links ${CMAKE_BINARY_DIR}/install-links)
set(jar_name pakto-${PROJECT_VERSION}.jar)
file(MAKE_DIRECTORY ${kit_links}/java ${kit_links}/maven)
file(CREATE_LINK ${jar_name} ${kit_links}/java/pakto.jar SYMBOLIC)
string(REPLACE "." "/" group_path ${PAKTO_GROUP_ID})
set(maven_artifact_dir ${CMAKE_INSTALL_DATADIR}/maven-repo/${group_path}/${PAKTO_ARTIFACT_ID})
set(maven_dir ${maven_artifact_dir}/${PROJECT_VERSION})
file(RELATIVE_PATH jar_from_maven /${maven_dir} /${CMAKE_INSTALL_DATADIR}/java/${jar_name})
file(CREATE_LINK ${jar_from_maven} ${kit_links}/maven/${jar_name} SYMBOLIC)

install(FILES ${PAKTO_JAR_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/java RENAME ${jar_name} COMPONENT java)
install(FILES ${kit_links}/java/pakto.jar DESTINATION ${CMAKE_INSTALL_DATADIR}/java COMPONENT java)
install(FILES ${kit_links}/maven/${jar_name} DESTINATION ${maven_dir} COMPONENT java)
install(FILES ${PAKTO_POM} DESTINATION ${maven_dir} RENAME pakto-${PROJECT_VERSION}.pom COMPONENT java)
install(FILES ${PAKTO_JAVADOC_JAR} DESTINATION ${maven_dir} RENAME pakto-${PROJECT_VERSION}-javadoc.jar COMPONENT java)
install(FILES ${PAKTO_SOURCES_JAR} DESTINATION ${maven_dir} RENAME pakto-${PROJECT_VERSION}-sources.jar COMPONENT java)
install(FILES ${PAKTO_MAVEN_METADATA} DESTINATION ${maven_artifact_dir} COMPONENT java)

# --- host tools -----------------------------------------------------------------
# The launcher finds the jar and the library from its own place.
file(RELATIVE_PATH KIT_DUMP_JAR_DIR ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/java)
cmake_path(ABSOLUTE_PATH KIT_INSTALL_JNIDIR BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX} OUTPUT_VARIABLE jni_full)
file(RELATIVE_PATH KIT_DUMP_JNI_DIR ${CMAKE_INSTALL_FULL_BINDIR} ${jni_full})
# Launchers of the Java tools: name, class, component (their man pages' too).
foreach(tool kit-dump:Dump:dump kit-flows:Flows:flows kit-follow:Follow:flows kit-http:Http:flows kit-dns:Dns:flows
             kit-tls:Tls:flows)
  string(REPLACE ":" ";" tool ${tool})
  list(GET tool 0 KIT_TOOL_NAME)
  list(GET tool 1 KIT_TOOL_CLASS)
  list(GET tool 2 component)
  set(kit_page_component_${KIT_TOOL_NAME} ${component})
  configure_file(${PROJECT_SOURCE_DIR}/java/kit-java-tool.in ${CMAKE_BINARY_DIR}/${KIT_TOOL_NAME} @ONLY)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/${KIT_TOOL_NAME} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
endforeach()

set(kit_tools jpegtool:kit-jpeg gunzip:kit-gunzip board:kit-board kit_image:kit-image)
foreach(tool IN LISTS kit_tools)
  string(REPLACE ":" ";" tool ${tool})
  list(GET tool 0 target)
  list(GET tool 1 name)
  install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME ${name} COMPONENT tools)
  # install(PROGRAMS) does not strip; --strip and CPack's stripping should.
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${name}\")
  endif()" COMPONENT tools)
endforeach()

# The image tool's data, looked up at <bindir>/../share/kit.
install(FILES ${KIT_IMAGE_DATA_FILES} DESTINATION ${KIT_INSTALL_DATAROOT} COMPONENT tools)

# The installed pages carry the kit's version in their footer ("kit 1.0.0";
# the pages in man/ say "kit", so they read cleanly as they stand): made into
# BUILD/man from man/*.1.
file(GLOB kit_man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1)
foreach(source IN LISTS kit_man_pages)
  get_filename_component(page_name ${source} NAME)
  set(page ${CMAKE_BINARY_DIR}/man/${page_name})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REGEX REPLACE "(\n\\.TH [^\n]* \")kit(\" \"The kit\")" "\\1kit ${PROJECT_VERSION}\\2" text "\n${text}")
  string(SUBSTRING "${text}" 1 -1 text)
  file(CONFIGURE OUTPUT ${page} CONTENT "${text}" @ONLY)
  # A Java tool's page goes with its launcher, the others with the tools.
  get_filename_component(page_tool ${source} NAME_WE)
  set(component tools)
  if(DEFINED kit_page_component_${page_tool})
    set(component ${kit_page_component_${page_tool}})
  endif()
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endforeach()

# --- MIPS programs ----------------------------------------------------------------
install(FILES
  ${CMAKE_BINARY_DIR}/splash/splash.elf ${CMAKE_BINARY_DIR}/splash/splash.bin
  ${CMAKE_BINARY_DIR}/bootwrap/bootwrap.elf ${CMAKE_BINARY_DIR}/bootwrap/bootwrap.bin
  DESTINATION ${KIT_INSTALL_DATAROOT} COMPONENT firmware)
