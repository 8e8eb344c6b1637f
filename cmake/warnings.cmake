# Strict warning set, errors on every build (host and board).
function(tallix_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Werror
    -Wshadow -Wcast-align -Wnull-dereference -Wdouble-promotion
    -Wconversion -Wsign-conversion -Wformat=2 -Wundef
    -Wmissing-declarations -Wold-style-cast -Wnon-virtual-dtor)
endfunction()
