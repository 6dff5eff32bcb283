# Warning flags shared by every target of the project.
add_library(brevlan_warnings INTERFACE)
target_compile_options(brevlan_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                                  -Wno-sign-conversion)
if(BREVLAN_WERROR)
    target_compile_options(brevlan_warnings INTERFACE -Werror)
endif()
