# Per-target build settings: warnings and, when asked for, sanitizers.
# Nothing here touches the global CMAKE_CXX_FLAGS.

function(block_configure target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /utf-8)
    if(BLOCK_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(BLOCK_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
  if(BLOCK_SANITIZE AND NOT MSVC)
    target_compile_options(${target} PRIVATE
      -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()
