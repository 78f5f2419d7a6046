# Title fixtures: whole title discs, STR movie entries and prologue cue lists, credits program images and cards.
list(APPEND KV_TEST_SUPPORT_SOURCES support/title/title_builder.cpp
                                    support/title/str_movie_builder.cpp
                                    support/title/credits_builder.cpp)
