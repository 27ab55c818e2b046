# Debian's hardening for every target: the flags that dpkg-buildflags gives a Debian package
# built with DEB_BUILD_MAINT_OPTIONS=hardening=+all, asked of dpkg-buildflags at configure time
# so that they follow the distribution (on Debian 12: -D_FORTIFY_SOURCE=2,
# -fstack-protector-strong, -Wformat -Werror=format-security, -Wl,-z,relro -Wl,-z,now). The
# executables are position-independent as Debian's GCC builds them by default, which is why
# dpkg-buildflags adds nothing for PIE there.
# Left to the build type and to this project: the optimisation level and debug information
# (-O2 and -g are dropped), and the file prefix maps (the project maps its own two folders).
# Off (-DVANTREL_HARDENING=OFF) for the sanitizer builds, which are never shipped and check
# every access themselves, and for measuring what the hardening costs.
option(VANTREL_HARDENING "Build with Debian's hardening flags (dpkg-buildflags, hardening=+all)" ON)
if(NOT VANTREL_HARDENING)
  return()
endif()

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(FATAL_ERROR "dpkg-buildflags is missing (the package dpkg-dev; scripts/deps.sh "
                      "installs it), or configure with -DVANTREL_HARDENING=OFF")
endif()

# The list of dpkg-buildflags' flags of one kind (CPPFLAGS, CXXFLAGS, LDFLAGS) in ${variable}.
function(vantrel_buildflags variable kind)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env
            "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
            "DEB_${kind}_MAINT_STRIP=-g -O2"
            ${DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${variable} ${flags} PARENT_SCOPE)
endfunction()

vantrel_buildflags(hardening_cppflags CPPFLAGS)
vantrel_buildflags(hardening_cxxflags CXXFLAGS)
vantrel_buildflags(hardening_ldflags LDFLAGS)
add_compile_options(${hardening_cppflags} ${hardening_cxxflags})
add_link_options(${hardening_ldflags})
message(STATUS "Hardening: ${hardening_cppflags} ${hardening_cxxflags} ${hardening_ldflags}")
