# Installs the manual page with the folder of the examples as this install
# has it. Run by `cmake --install`, where CMAKE_INSTALL_PREFIX is the prefix
# of the install; TALLYHAVEN_MAN_SOURCE, TALLYHAVEN_MANDIR and
# TALLYHAVEN_DOCDIR come from the project.
file(READ "${TALLYHAVEN_MAN_SOURCE}" page)
if(IS_ABSOLUTE "${TALLYHAVEN_DOCDIR}")
  set(docdir "${TALLYHAVEN_DOCDIR}")
else()
  set(docdir "${CMAKE_INSTALL_PREFIX}/${TALLYHAVEN_DOCDIR}")
endif()
# Roff writes a minus as "\-".
string(REPLACE "-" "\\-" roff_docdir "${docdir}")
string(REPLACE "/usr/share/doc/tallyhaven\\-collect" "${roff_docdir}" page "${page}")
if(IS_ABSOLUTE "${TALLYHAVEN_MANDIR}")
  set(mandir "${TALLYHAVEN_MANDIR}")
else()
  set(mandir "${CMAKE_INSTALL_PREFIX}/${TALLYHAVEN_MANDIR}")
endif()
set(target "$ENV{DESTDIR}${mandir}/man1/tallyhaven-collect.1")
message(STATUS "Installing: ${target}")
file(WRITE "${target}" "${page}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${mandir}/man1/tallyhaven-collect.1")
