# Hardening of every program, as Debian builds its packages: position-independent
# executables, stack protector, _FORTIFY_SOURCE where the code is optimised, full RELRO with
# immediate binding (bindnow), and no library linked that the program does not use.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security
                    $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
add_link_options(-Wl,-z,relro -Wl,-z,now -Wl,--as-needed)
