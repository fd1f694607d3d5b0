// The readers of the TMDB answers, compiled once here.
#include "tmdb/records.hpp"

#include "lib/json/codec.hpp"

// Each of the twelve record types the Get calls decode through call<T> gets its reader here, and
// Error too, which fetch reads from the body of a non-200 answer.
LIB_JSON_INSTANTIATE_READERS(tmdb::SearchMovies)
LIB_JSON_INSTANTIATE_READERS(tmdb::SearchTVShows)
LIB_JSON_INSTANTIATE_READERS(tmdb::MovieDetails)
LIB_JSON_INSTANTIATE_READERS(tmdb::MovieImages)
LIB_JSON_INSTANTIATE_READERS(tmdb::TVDetails)
LIB_JSON_INSTANTIATE_READERS(tmdb::TVImages)
LIB_JSON_INSTANTIATE_READERS(tmdb::TVSeasonDetails)
LIB_JSON_INSTANTIATE_READERS(tmdb::TVSeasonImages)
LIB_JSON_INSTANTIATE_READERS(tmdb::TVEpisodeDetails)
LIB_JSON_INSTANTIATE_READERS(tmdb::TVEpisodeImages)
LIB_JSON_INSTANTIATE_READERS(tmdb::CollectionDetails)
LIB_JSON_INSTANTIATE_READERS(tmdb::CollectionImages)
LIB_JSON_INSTANTIATE_READERS(tmdb::Error)
