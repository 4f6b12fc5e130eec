// The module the host loads. Everything lives in the host layer's library, taken in whole; loading
// does no work beyond the static initialisers, and the first xFilter call sets up the rest.
