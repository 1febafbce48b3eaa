# Runs at install time: writes the desktop entry with the installed binary's full path as its
# Exec, then installs it. Takes the SKERVO_* variables set just before it in the install script.

function(under_prefix dir result)
    if(IS_ABSOLUTE "${dir}")
        set(${result} "${dir}" PARENT_SCOPE)
    else()
        set(${result} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
    endif()
endfunction()

under_prefix("${SKERVO_INSTALL_BINDIR}" bindir)
under_prefix("${SKERVO_INSTALL_DATADIR}" datadir)
set(executable "${bindir}/${SKERVO_EXECUTABLE_NAME}")

# A % would start a field code, so it is doubled. A path with a space or another reserved
# character is one quoted argument: inside the quotes ", `, $ and \ take a backslash, and the
# entry's string escaping doubles every backslash.
string(REPLACE "%" "%%" SKERVO_DESKTOP_EXEC "${executable}")
if(executable MATCHES "[^A-Za-z0-9/._+-]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${SKERVO_DESKTOP_EXEC}")
    string(REPLACE "\\" "\\\\" quoted "${quoted}")
    set(SKERVO_DESKTOP_EXEC "\"${quoted}\"")
endif()

set(entry "${SKERVO_DESKTOP_ENTRY_STAGING}/${SKERVO_APP_ID}.desktop")
configure_file("${SKERVO_DESKTOP_ENTRY_SOURCE}" "${entry}" @ONLY)
file(INSTALL DESTINATION "${datadir}/applications"
    TYPE FILE FILES "${entry}")
