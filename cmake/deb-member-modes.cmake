# Run by cpack on each package it has made (CPACK_POST_BUILD_SCRIPTS). A .deb
# is an ar archive of three members, and CPack gives each the mode its file
# had on disk, that is, the builder's umask. They become 0644, as dpkg-deb
# writes them, in place: each member's header is 60 bytes, its mode field the
# 8 bytes at 40 and its size the 10 at 48; a member is padded to even length.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.deb$")
        continue()
    endif()
    file(SIZE ${package} package_size)
    set(offset 8) # after the archive's "!<arch>\n"
    while(offset LESS package_size)
        file(READ ${package} header OFFSET ${offset} LIMIT 60)
        string(SUBSTRING "${header}" 48 10 member_size)
        string(STRIP "${member_size}" member_size)
        if(NOT member_size MATCHES "^[0-9]+$" OR NOT header MATCHES "`\n$")
            message(FATAL_ERROR "${package}: no ar member header at byte ${offset}")
        endif()
        math(EXPR mode_at "${offset} + 40")
        execute_process(COMMAND sh -c [[printf '%-8s' 100644 | dd of="$1" bs=1 seek="$2" conv=notrunc status=none]]
                                sh ${package} ${mode_at}
                        COMMAND_ERROR_IS_FATAL ANY)
        math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
    endwhile()
endforeach()
