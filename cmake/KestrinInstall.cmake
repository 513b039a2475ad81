# The install tree: the Linux form of the application bundle, a relocatable
# folder named "Kestrin" (cmake --install <build> --prefix ~/.local/opt/Kestrin):
#   bin/kestrin, libexec/uninstall-kestrin/, share/kestrin/ (Info.json, seal.json, ...).
# Included last by the top CMakeLists.txt, so that the seal, written as the
# final install step, covers everything the other install rules put there.

include(KestrinDesktop)

if(DEFINED KESTRIN_INFO_JSON)
  install(FILES "${KESTRIN_INFO_JSON}" DESTINATION share/kestrin)
endif()

# The seal lists every entry of the install folder, so it is only written
# into a folder of the application's own (named Kestrin), never into a
# shared prefix such as /usr/local.
install(CODE "
  set(_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  get_filename_component(_name \"\${_dir}\" NAME)
  if(NOT _name STREQUAL \"Kestrin\")
    message(WARNING \"\${_dir} is not an install folder named Kestrin: no seal written; the uninstaller will not remove it\")
  else()
    execute_process(
      COMMAND \"$<TARGET_FILE:kestrin-seal>\" sign --key \"${KESTRIN_SEAL_PRIVATE_KEY}\" --identifier com.tarrow.Kestrin \"\${_dir}\"
      RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR \"sealing \${_dir} failed\")
    endif()
    message(STATUS \"Sealed: \${_dir}/share/kestrin/seal.json\")
  endif()
")
