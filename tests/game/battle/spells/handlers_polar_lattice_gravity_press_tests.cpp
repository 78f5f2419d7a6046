// Tests of the spell handlers (placeholder until they land).
