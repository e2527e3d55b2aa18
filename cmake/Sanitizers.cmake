# SANITIZE=address  -> AddressSanitizer + UndefinedBehaviorSanitizer
# SANITIZE=thread   -> ThreadSanitizer
set(SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")

if(SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT SANITIZE STREQUAL "")
  message(FATAL_ERROR "SANITIZE must be empty, address or thread")
endif()
