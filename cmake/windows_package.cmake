# What a Windows PC gets: a zip of the product folder, which a technician
# unpacks anywhere and runs, and an installer (makensis) that puts the same
# folder into Program Files with a Start menu entry and an uninstaller. Both in
# build/windows/package; tests/package/check-windows-package.sh checks them
# under Wine.
set(LOADER_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
set(LOADER_ZIP ${LOADER_PACKAGE_DIR}/loaderRV2207-KD818-${PROJECT_VERSION}-windows-x64.zip)
set(LOADER_INSTALLER ${LOADER_PACKAGE_DIR}/loaderRV2207-KD818-${PROJECT_VERSION}-setup.exe)
set(LOADER_ICON ${LOADER_RC_DIR}/loaderRV2207-KD818.ico)
set(LOADER_PRODUCT_FILES
  ${LOADER_OUTPUT_DIR}/loaderRV2207-KD818.uir
  ${LOADER_OUTPUT_DIR}/driverUSB/RV2209_RV2207_KD818_usb_cdc.inf)
configure_file(resources/windows/installer.nsi.in ${LOADER_PACKAGE_DIR}/installer.nsi @ONLY)

# The zip holds one folder, named as the loader's texts name it, with exactly
# the product's files: the window's program, the command line's beside it, the
# user-interface file and the driver package (the test programs are built
# elsewhere).
set(LOADER_STAGE ${LOADER_PACKAGE_DIR}/stage)
add_custom_command(OUTPUT ${LOADER_ZIP}
  COMMAND /usr/bin/rm -rf ${LOADER_STAGE} ${LOADER_ZIP}
  COMMAND /usr/bin/mkdir -p ${LOADER_STAGE}/loaderRV2207-KD818/driverUSB
  COMMAND /usr/bin/cp $<TARGET_FILE:loaderRV2207-KD818> $<TARGET_FILE:loaderRV2207-KD818-cli>
          ${LOADER_OUTPUT_DIR}/loaderRV2207-KD818.uir ${LOADER_STAGE}/loaderRV2207-KD818/
  COMMAND /usr/bin/cp ${LOADER_OUTPUT_DIR}/driverUSB/RV2209_RV2207_KD818_usb_cdc.inf
          ${LOADER_STAGE}/loaderRV2207-KD818/driverUSB/
  COMMAND cd ${LOADER_STAGE} && /usr/bin/zip -q -r -X ${LOADER_ZIP} loaderRV2207-KD818
  DEPENDS loaderRV2207-KD818 loaderRV2207-KD818-cli ${LOADER_PRODUCT_FILES}
  COMMENT "Packing the product folder into ${LOADER_ZIP}")
add_custom_command(OUTPUT ${LOADER_INSTALLER}
  COMMAND /usr/bin/makensis -V2 ${LOADER_PACKAGE_DIR}/installer.nsi
  DEPENDS loaderRV2207-KD818 loaderRV2207-KD818-cli ${LOADER_PRODUCT_FILES} ${LOADER_ICON} ${LOADER_PACKAGE_DIR}/installer.nsi
          ${CMAKE_SOURCE_DIR}/resources/windows/installer.nsi.in
  COMMENT "Making the installer ${LOADER_INSTALLER}")
add_custom_target(windows_package ALL DEPENDS ${LOADER_ZIP} ${LOADER_INSTALLER})
