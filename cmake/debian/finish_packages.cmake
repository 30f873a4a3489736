# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS): hands
# every .deb and .ddeb of this version to finish_packages.sh.
list(GET CPACK_PACKAGE_FILES 0 first)
get_filename_component(dir "${first}" DIRECTORY)
file(GLOB packages "${dir}/*_${CPACK_PACKAGE_VERSION}_*.deb" "${dir}/*_${CPACK_PACKAGE_VERSION}_*.ddeb")
execute_process(COMMAND bash "${CPACK_MORVANE_DEBIAN_DIR}/finish_packages.sh" ${packages}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "finish_packages.sh failed on ${packages}")
endif()
