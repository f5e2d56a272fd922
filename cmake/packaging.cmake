# Installation and the Debian package. Included at the end of the root
# CMakeLists.txt, once every target exists.
#
#   cmake --install build --prefix P           P/bin/orvane-mcp-server and
#                                              P/bin/orvane-mock-openapi, the
#                                              HTTP mode's systemd unit in
#                                              P/lib/systemd/system
#   cmake --install build --component server   the server alone
#   cpack --config build/CPackConfig.cmake     orvane-mcp-server_<version>_<arch>.deb
#                                              (scripts/package.sh builds and checks it)
#
# The package holds the server only: the sandbox Open API is a development
# tool and would pull in the sandbox's own libraries.
include(GNUInstallDirs)

install(TARGETS orvane-mcp-server
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(FILES ${CMAKE_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/orvane-mcp-server COMPONENT server)
# The pages the README links to, beside it.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/orvane-mcp-server COMPONENT server)
# The systemd unit of the HTTP mode, in the system's unit folder (under the
# package's /usr), and the example of the settings file it reads.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/systemd/orvane-mcp-server-http.service
  DESTINATION lib/systemd/system COMPONENT server)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/systemd/http.env.example
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/orvane-mcp-server COMPONENT server)
if(TARGET orvane-mock-openapi)
  install(TARGETS orvane-mock-openapi
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sandbox)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane-mcp-server)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_CONTACT "Orvane MCP server developers <mcp-server@orvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "MCP server (JSON-RPC over standard input and output) for the Orvane Open API")
set(CPACK_PACKAGE_DESCRIPTION
  "An MCP client starts orvane-mcp-server as a child process and calls its tools over standard\n\
input and output; each tool call becomes one HTTPS request to the Orvane Open API.\n\
Configured by the environment: ENV, APP_ID, APP_SECRET (or APP_SECRET_FILE), SOURCE_DIR.\n\
orvane-mcp-server --check checks the set-up and says what to mend.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# One package that holds the server component only (build folder, project,
# component, subfolder).
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};server;/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library packages come from the binary's own links (dpkg-shlibdeps:
# libcurl4, libssl3, libbrotli1, libstdc++6, libc6, ...); ca-certificates is
# what libcurl verifies the Open API's certificate against by default, which
# no link shows.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")

include(CPack)
