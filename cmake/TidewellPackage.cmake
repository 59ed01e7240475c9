# The installed CMake package: find_package(Tidewell) gives Tidewell::platform,
# Tidewell::mlwv32, Tidewell::balerz, Tidewell::harborz, Tidewell::ploverz, Tidewell::speller.
include(CMakePackageConfigHelpers)

install(EXPORT TidewellTargets NAMESPACE Tidewell:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tidewell)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/TidewellConfig.cmake.in
  ${CMAKE_BINARY_DIR}/TidewellConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tidewell)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/TidewellConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/TidewellConfig.cmake ${CMAKE_BINARY_DIR}/TidewellConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tidewell)
